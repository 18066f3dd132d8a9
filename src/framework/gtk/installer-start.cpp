/*
 * Writes a downloaded installer into a fresh private folder and starts it as a detached process.
 * write_and_start_installer makes the folder with mkdtemp, creates the file exclusively, writes it
 * and marks it executable, then spawns it with installer_arguments. A failure after the file is
 * opened removes the file and folder again. spawn_detached uses posix_spawn in a new session, with
 * stdin from /dev/null, descriptors from 3 up closed and every signal reset to default.
 * make_installer_starter wraps this for the blocking starter, while own_process_arguments and
 * private_temp_root supply the restart arguments and the folder root.
 */
#include "framework/gtk/installer-start.hpp"

#include "framework/blocking-installer-starter.hpp"
#include "platform/os-error.hpp"
#include "platform/replace-file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// Passed to posix_spawn so the installer inherits this process's environment.
extern char** environ;

namespace quorvan::framework {
namespace {

constexpr std::string_view kInstallerName = "quorvan-desktop-setup.run";

Status write_all(int fd, const std::string& bytes) {
  // Loops over partial writes and retries on EINTR.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write the installer: " + platform::os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // argv[0] is the installer path. argv points into program_text and copies, which stay alive
  // until posix_spawn has returned.
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  // Copied because argv needs non-const char pointers.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session, so it outlives this process; default signal handling and an empty mask
  // (this program ignores SIGPIPE).
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null; stdout and stderr are inherited.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Closes every descriptor from 3 up in the child, a glibc extension.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  int err = 0;
  pid_t pid = 0;
  // A thread that starts another child while the file was still open for writing makes the
  // start fail with ETXTBSY for a moment: try again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    err = posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), environ);
    if (err != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number rather than setting errno.
  if (err != 0) return fail("cannot start the installer: " + platform::os_error_text(err));
  // The installer outlives this process on purpose; whoever adopts it when this process ends
  // reaps it.
  return {};
}

}  // namespace

std::vector<std::string> installer_arguments(const InstallerStartOptions& options) {
  // wait_pid 4321 and restart_args {"--hidden"} give "--passive --wait-pid 4321 --remove-installer
  // -- --hidden".
  std::vector<std::string> args = {"--passive", "--wait-pid", std::to_string(options.wait_pid), "--remove-installer",
                                   "--"};
  args.insert(args.end(), options.restart_args.begin(), options.restart_args.end());
  return args;
}

Result<std::filesystem::path> write_and_start_installer(const InstallerStartOptions& options,
                                                        const std::string& installer) {
  // mkdtemp fills in XXXXXX in place and creates the folder with mode 0700.
  std::string folder = (options.temp_root / "quorvan-update-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr)
    return fail("cannot make a folder for the installer: " + platform::os_error_text(errno));
  const std::filesystem::path file = std::filesystem::path(folder) / kInstallerName;
  // O_EXCL with O_NOFOLLOW fails if anything, a symlink included, already has the name. O_CLOEXEC
  // keeps the descriptor out of child processes.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail("cannot write the installer: " + platform::os_error_text(errno));
  Status written = write_all(fd, installer);
  // fchmod restores 0700 in case the umask cleared bits of the mode given to open.
  if (written && ::fchmod(fd, 0700) != 0)
    written = fail("cannot write the installer: " + platform::os_error_text(errno));
  // A close error is recorded only if nothing failed earlier, so the first error is the one
  // reported.
  if (::close(fd) != 0 && written) written = fail("cannot write the installer: " + platform::os_error_text(errno));
  // Started only after the descriptor is closed, since a file still open for writing cannot be
  // executed.
  if (written) written = spawn_detached(file, installer_arguments(options));
  if (!written) {
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
    return fail(written.error());
  }
  return file;
}

std::shared_ptr<InstallerStarter> make_installer_starter(InstallerStartOptions options) {
  // The blocking starter calls this with the installer bytes; the resulting path is dropped.
  return make_blocking_installer_starter([options = std::move(options)](const std::string& installer) -> Status {
    auto path = write_and_start_installer(options, installer);
    if (!path) return fail(path.error());
    return {};
  });
}

std::vector<std::string> own_process_arguments() {
  // Read through a descriptor that no child process inherits.
  const std::string all = platform::read_whole_file("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> args;
  std::size_t start = 0;
  // "app\0--x\0y\0" splits into app, --x and y. The trailing NUL ends the loop without adding an
  // empty entry, while an empty argument in the middle is kept.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // Drops the program name. An unreadable file gives an empty list.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::filesystem::path private_temp_root() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') return value;
  }
  return "/tmp";
}

}  // namespace quorvan::framework
