/*
 * Tests the QR picture code at three levels: encode_qr_symbol chooses a version and module pattern
 * for a text, qr_symbol_svg turns a symbol into one SVG string, and render_qr_svg chains the two
 * and refuses a text that is too long with "data too long". qr_data_bits is checked against an
 * exhaustive search over every mode assignment, and the byte capacity per version is checked
 * against libqrencode at level M. Sizes are read straight out of the SVG text.
 */
#include <gtest/gtest.h>
#include <qrencode.h>

#include <memory>
#include <string_view>
#include <vector>
#include <string>

#include "shell/qr-svg.hpp"

namespace quorvan::shell {
namespace {

// Takes the value of the first width attribute, which is the svg element's because the rect's
// comes later; empty when there is none.
std::string svg_width(const std::string& svg) {
  const std::string key = "width=\"";
  const auto at = svg.find(key);
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  return svg.substr(from, svg.find('"', from) - from);
}

struct SizeCase {
  std::string name;
  std::string text;
  std::string width_or_error;
};

class QrSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(QrSize, PictureWidthOrRefusal) {
  const auto& c = GetParam();
  const auto svg = render_qr_svg(c.text);
  // The expected string does two jobs: the literal "data too long" means a refusal is expected,
  // and any other value is the expected width.
  if (c.width_or_error == "data too long") {
    ASSERT_FALSE(svg.has_value());
    EXPECT_EQ(svg.error(), "data too long");
  } else {
    ASSERT_TRUE(svg.has_value()) << svg.error();
    EXPECT_EQ(svg_width(*svg), c.width_or_error);
  }
}

// Version 1 has 21 modules, 29 with the quiet zone, so u = ceil(256/29) = 9 and the width is 261.
// Version 40 has 177 + 8 = 185 modules, so u = 2 and the width is 370. Each pair holds the longest
// text of that kind that fits version 40 at level M and one character more. For example, 2334
// codewords give 18672 bits; minus 4 and 16 that leaves 18652, which holds 2331 bytes.
INSTANTIATE_TEST_SUITE_P(Capacity, QrSize,
                         ::testing::Values(SizeCase{"Empty", "", "261"},
                                           SizeCase{"LettersAtVersion40", std::string(2331, 'q'), "370"},
                                           SizeCase{"LettersPastVersion40", std::string(2332, 'q'), "data too long"},
                                           SizeCase{"DigitsAtVersion40", std::string(5596, '7'), "370"},
                                           SizeCase{"DigitsPastVersion40", std::string(5597, '7'), "data too long"},
                                           SizeCase{"AlnumAtVersion40", std::string(3391, 'Z'), "370"},
                                           SizeCase{"AlnumPastVersion40", std::string(3392, 'Z'), "data too long"},
                                           SizeCase{"HugeText", std::string(100000, '\xff'), "data too long"}),
                         [](const auto& info) { return info.param.name; });

TEST(QrSvg, UnitAndSideFollowTheVersion) {
  struct Row {
    int version;
    int side;
  };
  // side W = u * (N + 8), u = ceil(256 / (N + 8))
  for (const auto [version, width] :
       {Row{1, 261}, Row{2, 264}, Row{3, 259}, Row{5, 270}, Row{10, 260}, Row{20, 315}, Row{30, 290}, Row{40, 370}}) {
    // An all-light symbol gives an empty path, so only the sizes change from row to row. For
    // example, version 3 has 29 + 8 = 37 modules, u = 7, and the width is 259.
    QrSymbol symbol;
    symbol.version = version;
    symbol.side = 4 * version + 17;
    symbol.dark.assign(static_cast<std::size_t>(symbol.side) * symbol.side, 0);
    const auto svg = qr_symbol_svg(symbol);
    const auto w = std::to_string(width);
    EXPECT_EQ(svg,
              R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" +
                  w + R"(" height=")" + w + R"(" viewBox="0 0 )" + w + " " + w +
                  R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + w + R"(" height=")" + w +
                  R"(" fill="#fff"/><path fill="#000" d=""/></svg>)")
        << "version " << version;
  }
}

// dark is row-major. Each dark module becomes its own subpath, offset by the 4-module quiet zone
// (4 × 26 = 104), and the subpaths follow row by row, left to right.
TEST(QrSvg, PiecesInReadingOrder) {
  // A hand-made 2x2 symbol: u = ceil(256 / 10) = 26, W = 260.
  QrSymbol symbol{1, 2, {1, 0, 1, 1}};
  EXPECT_EQ(
      qr_symbol_svg(symbol),
      R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="260" height="260" viewBox="0 0 260 260" shape-rendering="crispEdges"><rect x="0" y="0" width="260" height="260" fill="#fff"/><path fill="#000" d="M104 104h26v26H104V104M104 130h26v26H104V130M130 130h26v26H130V130"/></svg>)");
}

// The empty text gives version 1 with u = 9, so the symbol starts at 36. The finder's top row is 7
// dark modules at x = 36 to 90.
TEST(QrSvg, VersionOnePathStartsWithTheFinderRow) {
  const auto svg = render_qr_svg("");
  ASSERT_TRUE(svg.has_value()) << svg.error();
  std::string expected = R"(<path fill="#000" d=")";
  for (int x = 36; x <= 90; x += 9) {
    expected += "M" + std::to_string(x) + " 36h9v9H" + std::to_string(x) + "V36";
  }
  EXPECT_NE(svg->find(expected + "M"), std::string::npos) << svg->substr(0, 400);
  // The eighth module of the top row is the finder's light separator.
  EXPECT_EQ(svg->find("M99 36"), std::string::npos);
  EXPECT_TRUE(svg->ends_with(R"("/></svg>)"));
  // The whole picture is one line.
  EXPECT_EQ(svg->find('\n'), std::string::npos);
}

TEST(QrSymbolEncoding, MixedModesChooseTheSmallerVersion) {
  // One letter and twenty digits: 180 bits as bytes (version 2), 101 bits as byte + numeric.
  const auto symbol = encode_qr_symbol("a01234567890123456789");
  ASSERT_TRUE(symbol.has_value()) << symbol.error();
  // Version 1 at level M holds 16 data codewords, which is 128 bits: 101 bits fit and 180 do not.
  EXPECT_EQ(symbol->version, 1);
  EXPECT_EQ(symbol->side, 21);
}

TEST(QrSymbolEncoding, LevelMIsNeverBoosted) {
  // A one-letter text would fit version 1 at level H too; the format information must still say M.
  // Its two level bits, after the fixed format mask, sit in row 8 at columns 0 and 1:
  // L = dark dark, M = dark light, Q = light dark, H = light light.
  const auto symbol = encode_qr_symbol("A");
  ASSERT_TRUE(symbol.has_value());
  // The index is row-major, row × side + col.
  const auto at = [&](int row, int col) { return symbol->dark[row * symbol->side + col]; };
  EXPECT_EQ(at(8, 0), 1);
  EXPECT_EQ(at(8, 1), 0);
}

// Every way of giving each character a mode it allows, counted in bits: the shortest is the
// reference for the encoder's split.
long long brute_force_bits(const std::string& text, int version) {
  // Rows are the version ranges 1–9, 10–26 and 27–40. Columns are the modes as numbered in modes:
  // 0 numeric, 1 alphanumeric, 2 byte.
  const int count_bits[3][3] = {{10, 9, 8}, {12, 11, 16}, {14, 13, 16}};  // num, alnum, byte
  const int* cc = count_bits[version <= 9 ? 0 : version <= 26 ? 1 : 2];
  // Digits are allowed in every mode, letters from the alphanumeric set only in modes 1 and 2, and
  // any other character only in byte mode.
  const auto allowed = [](char c, int mode) {
    if (mode == 2) return true;
    if (c >= '0' && c <= '9') return true;
    return mode == 1 && std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:").find(c) != std::string_view::npos;
  };
  long long best = -1;
  // modes works as a base-3 odometer over the positions, so each of the 3^n assignments is visited
  // exactly once.
  std::vector<int> modes(text.size(), 0);
  for (;;) {
    bool ok = true;
    for (std::size_t i = 0; i < text.size(); ++i) ok = ok && allowed(text[i], modes[i]);
    if (ok) {
      long long bits = 0;
      for (std::size_t i = 0; i < text.size();) {
        std::size_t j = i;
        while (j < text.size() && modes[j] == modes[i]) ++j;
        const long long n = static_cast<long long>(j - i);
        // Numeric packs 3 digits into 10 bits, with 4 or 7 bits for a leftover 1 or 2.
        // Alphanumeric packs 2 characters into 11 bits, with 6 for a lone one. Byte mode takes 8
        // bits each. For example, "7K" in alphanumeric at version 1 costs 4 + 9 + 11 = 24 bits.
        const long long data = modes[i] == 0   ? 10 * (n / 3) + (n % 3 == 1   ? 4
                                                                 : n % 3 == 2 ? 7
                                                                              : 0)
                               : modes[i] == 1 ? 11 * (n / 2) + 6 * (n % 2)
                                               : 8 * n;
        // Each run of equal modes is one segment and pays a 4-bit mode indicator plus its count
        // field.
        bits += 4 + cc[modes[i]] + data;
        i = j;
      }
      if (best < 0 || bits < best) best = bits;
    }
    // Leading 2s roll over to 0 and carry into the next position. Once every position has rolled
    // over, all assignments have been seen; with an empty text this happens after the first pass.
    std::size_t k = 0;
    while (k < modes.size() && modes[k] == 2) modes[k++] = 0;
    if (k == modes.size()) break;
    ++modes[k];
  }
  return text.empty() ? 0 : best;
}

TEST(QrSymbolEncoding, SplitIsTheShortestPossible) {
  // Every text of up to seven characters over a digit, an alphanumeric letter and a byte-only
  // letter, at each range of count-field widths.
  const char alphabet[] = {'7', 'K', 'k'};
  for (int length = 0; length <= 7; ++length) {
    int combos = 1;
    for (int i = 0; i < length; ++i) combos *= 3;
    for (int n = 0; n < combos; ++n) {
      std::string text;
      // The digits of n in base 3 choose the characters, so every string over the alphabet of this
      // length is produced.
      for (int i = 0, rest = n; i < length; ++i, rest /= 3) text += alphabet[rest % 3];
      // These three versions fall in the three different ranges of count-field widths.
      for (const int version : {1, 10, 27}) {
        ASSERT_EQ(qr_data_bits(text, version), brute_force_bits(text, version))
            << '"' << text << "\" at version " << version;
      }
    }
  }
  // Long runs where switching pays only past a threshold.
  for (const auto& text : {std::string("a") + std::string(6, '1') + "a", std::string("a") + std::string(7, '1') + "a",
                           std::string("AB1234567aZ")}) {
    EXPECT_EQ(qr_data_bits(text, 1), brute_force_bits(text, 1)) << text;
  }
}

// The capacity table agrees with libqrencode's own for byte-mode data at every version.
TEST(QrSymbolEncoding, ByteCapacityMatchesTheEncoderAtEveryVersion) {
  constexpr int kDataCodewordsM[41] = {0,    16,   28,   44,   64,   86,   108,  124,  154,  182,  216,
                                       254,  290,  334,  365,  415,  453,  507,  563,  627,  669,  714,
                                       782,  860,  914,  1000, 1062, 1128, 1193, 1267, 1373, 1455, 1541,
                                       1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};
  for (int v = 1; v <= 40; ++v) {
    const int count_bits = v <= 9 ? 8 : 16;
    // The byte capacity is the data bits minus the 4-bit indicator and the count field, in whole
    // bytes. For version 1 this is (128 − 4 − 8) / 8 = 14.
    const int most = (kDataCodewordsM[v] * 8 - 4 - count_bits) / 8;
    const std::string text(static_cast<std::size_t>(most), 'q');
    const auto mine = encode_qr_symbol(text);
    ASSERT_TRUE(mine.has_value()) << v;
    EXPECT_EQ(mine->version, v);
    // The deleter frees libqrencode's symbol even when an assertion returns early. Version 0 lets
    // the library pick the smallest version that fits.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> theirs(
        QRcode_encodeData(most, reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M), &QRcode_free);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirs->version, v);
    // One byte more must move the text to the next version, which shows that most is exact; at
    // version 40 that case is the refusal tested above.
    if (v < 40) {
      const auto next = encode_qr_symbol(text + "q");
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->version, v + 1);
    }
  }
}

}  // namespace
}  // namespace quorvan::shell
