#include "common/subprocess.h"

#include "common/signals.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <memory>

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

// What the run has reached so far; every operation is completed on the private context, so that
// nothing is left pending there (and nothing keeps the context alive) once the call returns.
struct Run {
  GSubprocess* proc = nullptr;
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
  static_cast<Run*>(data)->exited = true;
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
  GError* spawnError = nullptr;
  std::unique_ptr<GSubprocess, ObjectUnref> proc(g_subprocess_launcher_spawnv(launcher.get(), args.data(), &spawnError));
  std::unique_ptr<GError, ErrorFree> spawnErrorOwner(spawnError);
  if (!proc) return std::nullopt;

  Run run;
  run.proc = proc.get();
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

}  // namespace orvane
