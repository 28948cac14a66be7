#include "common/subprocess.h"

#include "common/signals.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace orvane {

namespace {

struct ObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
struct ContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct SourceDestroy {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Makes `ctx` the calling thread's default for the asynchronous operations started while it
// lives, so that their completions are dispatched here and not on the process's main loop.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* ctx) : ctx_(ctx) { g_main_context_push_thread_default(ctx_); }
  ~ThreadDefault() { g_main_context_pop_thread_default(ctx_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* ctx_;
};

// The children in progress, so that the stop can end them. An entry lives on its runTool's
// stack and is listed from the spawn until runTool returns; `reaped` is set when GLib has
// reaped the child.
struct Running {
  GSubprocess* proc = nullptr;
  bool reaped = false;
};

struct Registry {
  std::mutex mu;
  std::condition_variable changed;  // an entry was reaped or left the list
  std::list<Running*> running;
  bool closed = false;              // endRunningTools was called: nothing starts any more
};

// Never destroyed: runs may still be under way on other threads while the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Lists a run from its spawn (made under the registry's lock, so that the stop cannot miss a
// child being started) until runTool returns.
class Listed {
 public:
  explicit Listed(Running* entry) : entry_(entry) { registry().running.push_back(entry_); }
  ~Listed() {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.running.remove(entry_);
    reg.changed.notify_all();
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

 private:
  Running* entry_;
};

// What the run has reached so far; every operation is completed on the private context, so that
// nothing is left pending there (and nothing keeps the context alive) once the call returns.
struct Run {
  GSubprocess* proc = nullptr;
  Running* entry = nullptr;
  std::string out;
  bool eof = false;       // standard output closed, or unreadable
  bool readFailed = false;
  bool exited = false;    // the child is reaped
  bool timedOut = false;
};

gboolean onReadable(GObject* stream, gpointer data) {
  auto* run = static_cast<Run*>(data);
  char buf[65536];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream), buf, sizeof buf,
                                                              nullptr, &error);
    if (n > 0) {
      run->out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_error_free(error);
      return G_SOURCE_CONTINUE;
    }
    if (error) {
      run->readFailed = true;
      g_error_free(error);
    }
    run->eof = true;
    return G_SOURCE_REMOVE;
  }
}

void onExited(GObject* source, GAsyncResult* result, gpointer data) {
  g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
  auto* run = static_cast<Run*>(data);
  run->exited = true;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  run->entry->reaped = true;
  reg.changed.notify_all();
}

gboolean onDeadline(gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->timedOut = true;
  // SIGKILL cannot be ignored, so the pending wait below always completes.
  g_subprocess_force_exit(run->proc);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<ToolResult> runTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return std::nullopt;
  std::vector<const gchar*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);

  std::unique_ptr<GMainContext, ContextUnref> ctx(g_main_context_new());
  ThreadDefault scope(ctx.get());

  // No stdin flag: GSubprocess gives the child /dev/null as its standard input.
  std::unique_ptr<GSubprocessLauncher, ObjectUnref> launcher(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  // The services block SIGTERM and SIGINT in every thread and ignore SIGPIPE; a tool must not
  // inherit that, or a service manager signalling the group could not stop it.
  g_subprocess_launcher_set_child_setup(launcher.get(), [](gpointer) { restoreChildSignals(); }, nullptr, nullptr);
  Running entry;
  std::unique_ptr<GSubprocess, ObjectUnref> proc;
  std::optional<Listed> listed;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (reg.closed) return std::nullopt;
    GError* spawnError = nullptr;
    proc.reset(g_subprocess_launcher_spawnv(launcher.get(), args.data(), &spawnError));
    std::unique_ptr<GError, ErrorFree> spawnErrorOwner(spawnError);
    if (!proc) return std::nullopt;
    entry.proc = proc.get();
    listed.emplace(&entry);
  }

  Run run;
  run.proc = proc.get();
  run.entry = &entry;
  GInputStream* stdoutPipe = g_subprocess_get_stdout_pipe(proc.get());
  std::unique_ptr<GSource, SourceDestroy> reader(
      g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(stdoutPipe), nullptr));
  g_source_set_callback(reader.get(), G_SOURCE_FUNC(onReadable), &run, nullptr);
  g_source_attach(reader.get(), ctx.get());

  const auto ms = std::clamp<int64_t>(limit.count(), 0, G_MAXUINT);
  std::unique_ptr<GSource, SourceDestroy> timer(g_timeout_source_new(static_cast<guint>(ms)));
  g_source_set_callback(timer.get(), onDeadline, &run, nullptr);
  g_source_attach(timer.get(), ctx.get());

  g_subprocess_wait_async(proc.get(), nullptr, onExited, &run);
  // Until the child is reaped and its output read to the end; past the limit the child is
  // killed, and output still held open by a descendant is no longer waited for.
  while (!run.exited || (!run.eof && !run.timedOut)) g_main_context_iteration(ctx.get(), TRUE);
  reader.reset();
  timer.reset();

  if (run.timedOut || run.readFailed) return std::nullopt;
  if (!g_subprocess_get_if_exited(proc.get()) || g_subprocess_get_exit_status(proc.get()) != 0) return std::nullopt;
  return ToolResult{std::move(run.out)};
}

void endRunningTools(std::chrono::milliseconds limit) {
  Registry& reg = registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  reg.closed = true;
  // The kill goes through GLib's worker thread, which also reaps: never a signal to a reused
  // process id. The callers' own waits complete on their threads, which mark the entries.
  for (Running* r : reg.running) {
    if (!r->reaped) g_subprocess_force_exit(r->proc);
  }
  reg.changed.wait_for(lock, limit, [&reg] {
    return std::all_of(reg.running.begin(), reg.running.end(), [](const Running* r) { return r->reaped; });
  });
}

}  // namespace orvane
