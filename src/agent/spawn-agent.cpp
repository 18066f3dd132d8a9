#include "agent/spawn-agent.hpp"

#include "agent/exit-watcher.hpp"
#include "platform/pipe.hpp"

namespace quorvan::agent {
namespace {

AgentEventCallback make_event_callback(const framework::AppHandle& app, const AgentEventHandler& handler) {
  std::function<void(const nlohmann::json&)> call;
  if (handler) {
    call = [app, handler](const nlohmann::json& event) { handler(app, event); };
  } else {
    // Emitting fails only for a malformed event name, and this one is fixed.
    call = [app](const nlohmann::json& event) { (void)app.emit(kAgentEventName, event); };
  }
  return std::make_shared<const std::function<void(const nlohmann::json&)>>(std::move(call));
}

// The reader goes on the UI thread's event loop where it has pipe watches, keeping pace with the
// page's events there.
LoopReading loop_reading(const framework::AppHandle& app) {
  LoopReading loop;
  loop.watches = app.input_watches();
  if (loop.watches == nullptr) return loop;
  loop.has_room = [app] { return app.has_event_room(); };
  loop.when_room = [app](std::function<void()> resume) { app.when_event_room(std::move(resume)); };
  loop.deliver_now = [app] { app.deliver_events_now(); };
  return loop;
}

}  // namespace

std::filesystem::path agent_program_path(const std::optional<std::filesystem::path>& own_dir) {
  if (!own_dir || own_dir->empty()) return std::filesystem::path(kAgentProgramName);
  return *own_dir / kAgentProgramName;
}

Expected<std::shared_ptr<Agent>, StartError> spawn_agent(const framework::AppHandle& app, const AgentLaunch& launch) {
  platform::ChildSpec spec;
  spec.program = launch.executable.empty() ? agent_program_path(platform::own_executable_dir()) : launch.executable;
  spec.args = {"serve"};
  auto started = platform::spawn_piped(spec);
  if (!started) return fail_with(StartError{StartError::Kind::system, started.error()});
  platform::ChildProcess process = std::move(*started);

  // Releasing the process while its kill flag is set terminates it.
  const platform::PipeHandle input = process.take_stdin();
  if (!platform::is_pipe(input)) return fail_with(StartError{StartError::Kind::no_stdin, {}});
  const platform::PipeHandle output = process.take_stdout();
  if (!platform::is_pipe(output)) {
    platform::close_pipe(input);
    return fail_with(StartError{StartError::Kind::no_stdout, {}});
  }

  std::shared_ptr<Agent> agent = Agent::start(
      app.executor(), input, output, make_event_callback(app, launch.on_event),
      [app]() { return app.wait_for_event_room(); }, loop_reading(app));
  runtime::spawn(app.executor(), watch_agent_exit(std::move(process), app, agent->reader_end(), agent->pending()));
  return agent;
}

}  // namespace quorvan::agent
