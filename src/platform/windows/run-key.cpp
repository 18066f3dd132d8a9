/*
 * Turns login autostart on and off through one registry value under HKEY_CURRENT_USER. enable
 * writes the stored command line as a string value, disable deletes it, and is_enabled checks that
 * a string value of that name is present. make_system_autostart builds that command from the
 * running executable's own path and the given arguments, and binds it to the program's Run key
 * value.
 */
#include "platform/windows/run-key.hpp"

#include "platform/child-process.hpp"
#include "platform/windows/command-line.hpp"
#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"

namespace quorvan::platform {
namespace {

std::string registry_error(LSTATUS status) { return describe_os_error(os_error(static_cast<int>(status))); }

class RunKeyAutostart : public Autostart {
 public:
  RunKeyAutostart(std::wstring key_path, std::wstring value_name, std::wstring command)
      : key_path_(std::move(key_path)), value_name_(std::move(value_name)), command_(std::move(command)) {}

  Status enable() override {
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return fail(registry_error(status));
    // The byte count includes the terminating null, as REG_SZ data expects; e.g. a 10-character
    // command is 22 bytes.
    const auto bytes = static_cast<DWORD>((command_.size() + 1) * sizeof(wchar_t));
    status =
        ::RegSetValueExW(key, value_name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command_.c_str()), bytes);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return fail(registry_error(status));
    return {};
  }

  Status disable() override {
    const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_path_.c_str(), value_name_.c_str());
    // A value that is already absent counts as disabled, so disabling twice succeeds.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return fail(registry_error(status));
    return {};
  }

  Result<bool> is_enabled() override {
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, key_path_.c_str(), value_name_.c_str(), RRF_RT_REG_SZ,
                                          nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) return true;
    if (status == ERROR_FILE_NOT_FOUND) return false;
    return fail(registry_error(status));
  }

 private:
  std::wstring key_path_;
  std::wstring value_name_;
  std::wstring command_;
};

}  // namespace

std::wstring run_key_command(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  // Always quoted: the system splits an unquoted path with blanks at the first blank.
  std::wstring command = L"\"" + executable.wstring() + L"\"";
  for (const auto& arg : args) command += L" " + quote_argument(widen(arg));
  return command;
}

std::unique_ptr<Autostart> make_run_key_autostart(std::wstring key_path, std::wstring value_name,
                                                  std::wstring command) {
  return std::make_unique<RunKeyAutostart>(std::move(key_path), std::move(value_name), std::move(command));
}

std::unique_ptr<Autostart> make_system_autostart(std::vector<std::string> args) {
  // 32768 wide characters is the longest extended-length path; a null module asks for this
  // executable's own path.
  std::wstring self(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // The returned length excludes the terminator, so resizing drops the unused tail.
  self.resize(length);
  return make_run_key_autostart(kRunKeyPath, kRunValueName, run_key_command(self, args));
}

}  // namespace quorvan::platform
