// Renders the SVG text with rsvg-convert and reads it back with zbarimg: an independent check that
// the symbol and the picture are right, whatever segment modes the encoder chose.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/qr-svg.hpp"

namespace quorvan::shell {
namespace {

namespace fs = std::filesystem;

class QrDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qr-decode-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The bytes zbarimg reads from the rendered picture, without its closing line feed.
  std::string decode(const std::string& svg) {
    const auto svg_path = dir_ / "code.svg";
    const auto png_path = dir_ / "code.png";
    const auto out_path = dir_ / "decoded.bin";
    std::ofstream(svg_path, std::ios::binary) << svg;
    EXPECT_EQ(run("rsvg-convert -b white -o '" + png_path.string() + "' '" + svg_path.string() + "'"), 0);
    EXPECT_EQ(run("zbarimg --raw -q -Sbinary '" + png_path.string() + "' > '" + out_path.string() + "' 2>/dev/null"),
              0);
    std::ifstream in(out_path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto text = bytes.str();
    if (text.ends_with('\n')) text.pop_back();
    return text;
  }

  fs::path dir_;
};

TEST_F(QrDecode, DecodedBytesEqualTheText) {
  const std::string texts[] = {
      "quorvan-link:v1:ZmFtaWx5LWFjY291bnQtMTIzNDU2Nzg5MA",
      "Grüße aus der Familie \xF0\x9F\x91\x8B \xE5\xAE\xB6\xE6\x97\x8F",
      "31415926535897932384626433832795028841971693993751",
      "ORDER 66: ALL UNITS $100 + 50% / 3 * 2 - 1.5",
      "mixed 0123456789012345678901234567890 TEXT and lower",
      std::string(300, 'x'),
      std::string("nul\0inside", 11),
      std::string(2331, 'q'),
  };
  for (const auto& text : texts) {
    const auto svg = render_qr_svg(text);
    ASSERT_TRUE(svg.has_value()) << svg.error();
    EXPECT_EQ(decode(*svg), text);
  }
}

}  // namespace
}  // namespace quorvan::shell
