/*
 * Builds an EmbeddedPage for tests from plain files by Brotli-compressing each text and pointing
 * assets at bytes and hash strings this object owns. The constructor works in a fixed order: it
 * fills files_, then compressed_ and hash_views_ for each file, then assets_, which refers to
 * those entries, and finally page_ over assets_. Copying is deleted, so the references stay
 * pointing into this one object.
 */
#pragma once
// A small embedded page for tests: files compressed here, kept alive for the whole test program.
#include "config/embedded-page.hpp"

#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::testing {

struct TestFile {
  std::string key;
  std::string mime;
  std::string text;
  std::vector<std::string> script_hashes;
};

class TestPage {
 public:
  explicit TestPage(std::vector<TestFile> files) : files_(std::move(files)) {
    for (auto& f : files_) {
      // The buffer gets Brotli's worst-case size for the input plus slack, and is then shrunk to
      // the size the encoder reports.
      auto& bytes = compressed_.emplace_back(BrotliEncoderMaxCompressedSize(f.text.size()) + 16);
      std::size_t size = bytes.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, f.text.size(),
                            reinterpret_cast<const std::uint8_t*>(f.text.data()), &size, bytes.data());
      bytes.resize(size);
      auto& hashes = hash_views_.emplace_back();
      // These views point into the strings of files_, which is not changed after this loop.
      for (const auto& h : f.script_hashes) hashes.emplace_back(h);
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
      // Assets are built only after every file has been compressed, and each one refers to the
      // i-th compressed buffer and view list.
      assets_.push_back({files_[i].key, files_[i].mime, compressed_[i], hash_views_[i]});
    }
    // page_ is an optional so it can be built last, over the finished assets_.
    page_.emplace(assets_);
  }
  TestPage(const TestPage&) = delete;

  const config::EmbeddedPage& page() const { return *page_; }
  std::vector<config::EmbeddedAsset>& assets() { return assets_; }

 private:
  std::vector<TestFile> files_;
  // A deque keeps each element at a fixed address as more are added.
  std::deque<std::vector<std::uint8_t>> compressed_;
  std::deque<std::vector<std::string_view>> hash_views_;
  std::vector<config::EmbeddedAsset> assets_;
  std::optional<config::EmbeddedPage> page_;
};

}  // namespace quorvan::testing
