// srtroute: the control room's SRT server for the tests. Listens on 127.0.0.1:<port>, accepts
// callers and routes them by their stream id:
//   "publish:<name>"          what arrives is appended to <outdir>/<name>.ts
//   "read:intercom_<canal>"   <source.ts> is sent once, paced over <duration-ms>, then the
//                             connection is closed (the listening side sees its stream end)
// Anything else, and names outside letters, digits, '.', '_' and '-', are refused.
// One line on standard output per event, for the tests to wait on:
//   "listening <port>", "publish <name> connected", "publish <name> closed",
//   "read <canal> connected", "read <canal> done", "refused <streamid>".
// Usage: srtroute <port> <outdir> <source.ts> <duration-ms>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <srt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex outMu;

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(outMu);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool plainName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void publish(SRTSOCKET s, std::string name, std::string outdir) {
  say("publish " + name + " connected");
  std::ofstream out(outdir + "/" + name + ".ts", std::ios::binary | std::ios::app);
  std::vector<char> buf(1500);
  for (;;) {
    const int n = srt_recvmsg(s, buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) break;
    out.write(buf.data(), n);
    out.flush();
  }
  srt_close(s);
  say("publish " + name + " closed");
}

void serve(SRTSOCKET s, std::string canal, const std::vector<char>* source, int64_t durationMs) {
  say("read " + canal + " connected");
  constexpr size_t chunk = 188 * 7;
  const size_t chunks = (source->size() + chunk - 1) / chunk;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < chunks; ++i) {
    const size_t off = i * chunk;
    const size_t len = std::min(chunk, source->size() - off);
    if (srt_sendmsg2(s, source->data() + off, static_cast<int>(len), nullptr) == SRT_ERROR) break;
    // Live pacing: chunk i goes out at its share of the source's duration.
    const auto due = start + std::chrono::milliseconds(durationMs * static_cast<int64_t>(i + 1) /
                                                       static_cast<int64_t>(chunks));
    std::this_thread::sleep_until(due);
  }
  // Lets the last packets reach the caller before the connection goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  srt_close(s);
  say("read " + canal + " done");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: srtroute <port> <outdir> <source.ts> <duration-ms>\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string outdir = argv[2];
  std::ifstream in(argv[3], std::ios::binary);
  static const std::vector<char> source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int64_t durationMs = std::atoll(argv[4]);
  if (source.empty() || durationMs <= 0) {
    std::fprintf(stderr, "srtroute: empty source or bad duration\n");
    return 2;
  }

  srt_startup();
  srt_setloglevel(LOG_ERR);
  const SRTSOCKET ls = srt_create_socket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (srt_bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SRT_ERROR ||
      srt_listen(ls, 16) == SRT_ERROR) {
    std::fprintf(stderr, "srtroute: %s\n", srt_getlasterror_str());
    return 1;
  }
  say("listening " + std::to_string(port));

  for (;;) {
    sockaddr_storage peer{};
    int peerLen = sizeof peer;
    const SRTSOCKET s = srt_accept(ls, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (s == SRT_INVALID_SOCK) {
      std::fprintf(stderr, "srtroute: accept: %s\n", srt_getlasterror_str());
      continue;
    }
    char sid[513] = {};
    int sidLen = sizeof sid - 1;
    srt_getsockflag(s, SRTO_STREAMID, sid, &sidLen);
    const std::string id(sid, static_cast<size_t>(sidLen > 0 ? sidLen : 0));
    if (id.rfind("publish:", 0) == 0 && plainName(id.substr(8))) {
      std::thread(publish, s, id.substr(8), outdir).detach();
    } else if (id.rfind("read:intercom_", 0) == 0 && plainName(id.substr(14))) {
      std::thread(serve, s, id.substr(14), &source, durationMs).detach();
    } else {
      say("refused " + id);
      srt_close(s);
    }
  }
}
