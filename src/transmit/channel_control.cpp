#include "common/log.h"
#include "transmit/channel.h"
#include "transmit/exchange.h"

namespace orvane::transmit {

void Channel::setupExchange() {
  if (cfg.Chan.empty()) return;
  std::string dir = abrDir();
  auto result = transmit::setupExchange(dir, cfg.Chan);
  if (auto* why = std::get_if<std::string>(&result)) {
    logf(log::Yellow, "⚠ ABR_DIR %s inaccessible (%s) — débit figé", dir.c_str(), why->c_str());
    return;
  }
  const auto& paths = std::get<ExchangePaths>(result);
  statPath = paths.stat;
  targetPath = paths.target;
  gainPath = paths.gain;
  ptzPath = paths.ptz;
}

void Channel::abrCleanup() {
  if (statPath.empty()) return;
  removeExchangeFiles(ExchangePaths{statPath, targetPath, gainPath, ptzPath});
}

void Channel::abrTick() {}
void Channel::gainTick() {}
void Channel::ptzTick() {}

}  // namespace orvane::transmit
