/*
 * Checks the Linux AC line reading against a table of fake power-supply trees. For each case the
 * fixture makes a fresh temporary folder. The test writes each supply's attribute files under
 * devices/, links them from class/, reads the status from class/ and compares it with the expected
 * value. Two further tests check the error text for a missing or non-folder root, and that a real
 * machine with the power-supply class gives one of the three values.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/linux/power-status.hpp"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;

// supply name -> attribute name -> content, written the way sysfs shows it (with a line end).
using Supplies = std::map<std::string, std::map<std::string, std::string>>;

// The name becomes the test's suffix through the instantiation lambda, so it must stay a valid
// test name: letters, digits and underscores, with no blanks.
struct PowerCase {
  const char* name;
  Supplies supplies;
  std::uint8_t status;
};

// An online charger of any of these types wins over a discharging battery, so UsbPowerDelivery
// gives online. An idle USB port alone says nothing (DesktopWithIdleUsbPort is unknown), yet
// beside a battery that is not charging it gives offline. A Full battery alone, a battery with
// Device scope, and a supply missing online or type all give unknown.
const PowerCase kPowerCases[] = {
    {"LaptopPluggedIn",
     {{"AC", {{"type", "Mains"}, {"online", "1"}}},
      {"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"scope", "System"}}}},
     kAcLineOnline},
    {"LaptopUnplugged",
     {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
     kAcLineOffline},
    {"UnpluggedBatteryNotYetDischarging",
     {{"ADP1", {{"type", "Mains"}, {"online", "0"}}}, {"BAT1", {{"type", "Battery"}, {"status", "Unknown"}}}},
     kAcLineOffline},
    {"OnlyBatteryDischarging", {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}}, kAcLineOffline},
    {"OnlyBatteryCharging", {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}}, kAcLineOnline},
    {"OnlyBatteryFull", {{"BAT0", {{"type", "Battery"}, {"status", "Full"}}}}, kAcLineUnknown},
    {"UsbPowerDelivery",
     {{"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "0"}}},
      {"ucsi-source-psy-USBC000:002", {{"type", "USB_PD"}, {"online", "1"}}},
      {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
     kAcLineOnline},
    {"LaptopUsbPortsIdle",
     {{"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "0"}}},
      {"BAT0", {{"type", "Battery"}, {"status", "Not charging"}}}},
     kAcLineOffline},
    {"DesktopWithIdleUsbPort", {{"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "0"}}}}, kAcLineUnknown},
    {"DesktopWithMouseBattery",
     {{"hidpp_battery_0", {{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}}}},
     kAcLineUnknown},
    {"MainsWithoutOnline", {{"AC", {{"type", "Mains"}}}}, kAcLineUnknown},
    {"WirelessCharger", {{"wls", {{"type", "Wireless"}, {"online", "1"}}}}, kAcLineOnline},
    {"SupplyWithoutType", {{"odd", {{"online", "1"}}}}, kAcLineUnknown},
    {"Empty", {}, kAcLineUnknown},
};

class PowerStatusFixture : public ::testing::TestWithParam<PowerCase> {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; a failed ASSERT
  // here stops the test before it touches any folder.
  void SetUp() override {
    char pattern[] = "/tmp/power-supply-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_P(PowerStatusFixture, AcLineStatusFromTheSupplies) {
  // Like sysfs, each supply is a link to its device folder.
  fs::create_directory(root_ / "devices");
  // As in sysfs, class/ holds only symbolic links, so the reader is exercised through links rather
  // than plain folders.
  fs::create_directory(root_ / "class");
  for (const auto& [supply, attributes] : GetParam().supplies) {
    const auto device = root_ / "devices" / supply;
    fs::create_directories(device);
    // Each value gets a trailing newline as sysfs shows it, so a match like "Not charging" only
    // works if the reader drops the line end.
    for (const auto& [name, content] : attributes) std::ofstream(device / name) << content << "\n";
    fs::create_directory_symlink(device, root_ / "class" / supply);
  }
  const auto status = read_ac_line_status_at(root_ / "class");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, GetParam().status);
}

// Each case's name becomes the suffix, for example
// Table/PowerStatusFixture.AcLineStatusFromTheSupplies/Empty.
INSTANTIATE_TEST_SUITE_P(Table, PowerStatusFixture, ::testing::ValuesIn(kPowerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing root must report os error 2, and /proc/self/status, a file read as a folder, must
// report os error 20.
TEST(PowerStatus, UnreadableRootIsAFailure) {
  const auto missing = read_ac_line_status_at("/nonexistent/power_supply");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  const auto file = read_ac_line_status_at("/proc/self/status");
  ASSERT_FALSE(file.has_value());
  EXPECT_NE(file.error().find("(os error 20)"), std::string::npos) << file.error();
}

TEST(PowerStatus, ThisMachineGivesAReading) {
  // Whatever the machine is, a present sysfs gives one of the three values.
  if (!fs::exists(kPowerSupplyRoot)) GTEST_SKIP() << "no power-supply class here";
  const auto status = read_ac_line_status();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(*status == kAcLineOffline || *status == kAcLineOnline || *status == kAcLineUnknown);
}

}  // namespace
}  // namespace quorvan::platform
