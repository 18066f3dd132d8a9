/*
 * Tests the steps that turn a failed agent start into a code, a message and two record lines.
 * System error numbers map to short codes on each platform, and the message joins the system's own
 * text with the number. record_start_failure appends a JSON line under trace and a text line under
 * logs, and each write still happens when the other's folder cannot be used. agent_program_path
 * places the agent program beside a known folder.
 */
#include "agent/spawn-agent.hpp"
#include "agent/start-failure.hpp"
#include "test-app.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#if defined(_WIN32)
#include "platform/windows/windows-api.hpp"
#endif

namespace quorvan::agent {
namespace {

using test::read_lines;
using test::TempDir;
namespace fs = std::filesystem;

// The system's own error numbers, and for the text the system's own message, read here straight
// from the system rather than through the code under test.
#if defined(_WIN32)
const std::pair<int, std::string_view> kCodeCases[] = {
    {ERROR_FILE_NOT_FOUND, "not_found"},
    {ERROR_PATH_NOT_FOUND, "not_found"},
    {ERROR_ACCESS_DENIED, "permission_denied"},
    {ERROR_INVALID_PARAMETER, "invalid"},
    {ERROR_INVALID_DATA, "invalid"},
    {ERROR_BAD_EXE_FORMAT, "invalid"},
    {ERROR_NOT_ENOUGH_MEMORY, "out_of_memory"},
    {ERROR_OUTOFMEMORY, "out_of_memory"},
    {ERROR_TOO_MANY_OPEN_FILES, "spawn_failed"},
    {ERROR_SHARING_VIOLATION, "spawn_failed"},
};
const int kNotFound = ERROR_FILE_NOT_FOUND;

// Gets the text straight from FormatMessageA and trims trailing CR, LF and spaces so it can sit in
// the middle of the expected sentence. A failed call leaves n at 0 and gives an empty string,
// which the caller's ASSERT_FALSE catches.
std::string system_text(int code) {
  char buffer[512] = {};
  DWORD n =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) --n;
  return std::string(buffer, n);
}
#else
const std::pair<int, std::string_view> kCodeCases[] = {
    {ENOENT, "not_found"},     {EACCES, "permission_denied"}, {EPERM, "permission_denied"},
    {EINVAL, "invalid"},       {ENOEXEC, "invalid"},          {E2BIG, "invalid"},
    {ENOMEM, "out_of_memory"}, {EAGAIN, "spawn_failed"},      {EMFILE, "spawn_failed"},
    {ETXTBSY, "spawn_failed"},
};
const int kNotFound = ENOENT;

// Only ENOENT has text here; any other code gives an empty string, which the text test would
// reject.
std::string system_text(int code) { return code == ENOENT ? "No such file or directory" : ""; }
#endif

TEST(StartFailureCode, FollowsTheKindOfTheSystemError) {
  // Each mismatch prints the numeric code, because the table itself has no names.
  for (const auto& [code, expected] : kCodeCases) EXPECT_EQ(start_failure_code(code), expected) << code;
}

TEST(StartFailureText, CarriesTheSystemTextAndNumberOrTheBarePipeText) {
  const std::string text = system_text(kNotFound);
  ASSERT_FALSE(text.empty());
  // Only the system kind carries an os error; no_stdin and no_stdout carry none and give bare
  // short texts.
  EXPECT_EQ(start_failure_text({StartError::Kind::system, platform::os_error(kNotFound)}),
            "cannot start the sync agent: " + text + " (os error 2)");
  EXPECT_EQ(start_failure_text({StartError::Kind::no_stdin, {}}), "no stdin");
  EXPECT_EQ(start_failure_text({StartError::Kind::no_stdout, {}}), "no stdout");
}

TEST(StartFailureRecord, LinesAreExact) {
  EXPECT_EQ(start_failure_record_line("not_found", 0), "{\"code\":\"not_found\",\"t\":0}\n");
  // The log line is the seconds, a space, "agent start failed: ", the code and a line feed.
  EXPECT_EQ(shell_log_line("permission_denied", 1765640000), "1765640000 agent start failed: permission_denied\n");
}

TEST(StartFailureRecord, SecondsDropTheFractionAndAClockBefore1970GivesZero) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // 1999 ms gives 1: the fraction is dropped, not rounded. Half a second or a year before the
  // epoch both give 0, never a negative number.
  EXPECT_EQ(unix_seconds(epoch + milliseconds(1999)), 1);
  EXPECT_EQ(unix_seconds(epoch - milliseconds(500)), 0);
  EXPECT_EQ(unix_seconds(epoch - hours(24 * 365)), 0);
}

TEST(StartFailureRecord, AppendsOneLineToEachFileCreatingTheFolders) {
  TempDir dir;
  const fs::path root = dir.path() / "Quorvan";
  // Two calls on the same root append in order, so each file ends up with two lines; neither
  // folder existed before the first call.
  record_start_failure(root, "not_found", 17);
  record_start_failure(root, "invalid", 18);
  EXPECT_EQ(read_lines(root / "trace" / "pending-shell.jsonl"),
            (std::vector<std::string>{R"({"code":"not_found","t":17})", R"({"code":"invalid","t":18})"}));
  EXPECT_EQ(read_lines(root / "logs" / "shell.log"),
            (std::vector<std::string>{"17 agent start failed: not_found", "18 agent start failed: invalid"}));
}

TEST(StartFailureRecord, AFileInThePlaceOfTraceStillLetsTheLogLineBeWritten) {
  TempDir dir;
  // A regular file named trace blocks the trace folder; the test checks the file is untouched and
  // the log line is still written.
  test::write_text(dir.path() / "trace", "not a folder");
  record_start_failure(dir.path(), "not_found", 5);
  EXPECT_EQ(test::read_text(dir.path() / "trace"), "not a folder");
  EXPECT_EQ(read_lines(dir.path() / "logs" / "shell.log"),
            (std::vector<std::string>{"5 agent start failed: not_found"}));
}

TEST(StartFailureRecord, AnUnwritableLogsFolderStillLetsTheRecordBeWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder's read-only attribute does not stop files being made in it";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
#endif
  TempDir dir;
  fs::create_directories(dir.path() / "logs");
  // Read and search but no write, so no file can be created inside logs.
  fs::permissions(dir.path() / "logs", fs::perms::owner_read | fs::perms::owner_exec);
  record_start_failure(dir.path(), "spawn_failed", 9);
  EXPECT_EQ(read_lines(dir.path() / "trace" / "pending-shell.jsonl"),
            (std::vector<std::string>{R"({"code":"spawn_failed","t":9})"}));
  // Write permission is restored so the temporary folder can be removed afterwards.
  fs::permissions(dir.path() / "logs", fs::perms::owner_all);
}

TEST(AgentProgramPath, BesideTheProgramOrTheBareNameWhenItsFolderIsUnknown) {
  EXPECT_EQ(agent_program_path(fs::path("/opt/quorvan")), fs::path("/opt/quorvan/quorvan-agent"));
  EXPECT_EQ(agent_program_path(std::nullopt), fs::path("quorvan-agent"));
  // An empty path is treated like an unknown folder and gives the bare name.
  EXPECT_EQ(agent_program_path(fs::path()), fs::path("quorvan-agent"));
}

}  // namespace
}  // namespace quorvan::agent
