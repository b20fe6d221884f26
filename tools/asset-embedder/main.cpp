// Embeds the page build into the launcher: every file under the pages folder becomes one brotli
// stream in a data blob that the assembler pulls into the program image (.incbin), and a C++
// source lists each file's key, place in the blob and decompressed length, with the SHA-256 source
// hash of each page script. The program's icon goes into the same blob as plain RGBA pixels, the
// form in which the shell takes a default window icon.
//
//   vessmark-asset-embedder PAGES_FOLDER ICON_PNG OUTPUT_STEM
// writes OUTPUT_STEM.bin, OUTPUT_STEM.S and OUTPUT_STEM.cpp.
#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/file_io.hpp"
#include "core/sha256.hpp"

namespace fs = std::filesystem;
using namespace vessmark;

namespace {

// Far above the largest page file (the tune, a few MiB); a bigger file is a mistake in the build.
constexpr std::size_t page_file_cap = 64u << 20;

struct Entry {
  std::string key;
  std::size_t offset = 0;
  std::size_t stored = 0;
  std::size_t served = 0;
};

std::string compress(const std::string& bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data())) {
    throw std::runtime_error("brotli could not compress");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string hex_to_bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// A C++ string literal of `text`: everything but plain printable ASCII as an octal escape.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

struct Pixels {
  unsigned width = 0;
  unsigned height = 0;
  std::string rgba;
};

Pixels decode_png(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    throw std::runtime_error(std::string("not a PNG: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  Pixels pixels{image.width, image.height, std::string(PNG_IMAGE_SIZE(image), '\0')};
  if (!png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("cannot decode the icon: ") + image.message);
  }
  return pixels;
}

void write(const fs::path& path, const std::string& bytes) {
  if (auto written = replace_file_durably(path, bytes); !written) {
    throw std::runtime_error("cannot write " + path.string() + ": " + written.error());
  }
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 4) {
    std::cerr << "usage: vessmark-asset-embedder PAGES_FOLDER ICON_PNG OUTPUT_STEM\n";
    return 2;
  }
  const fs::path pages = argv[1];
  const fs::path icon_png = argv[2];
  const std::string stem = argv[3];

  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(pages)) {
    if (item.is_directory()) continue;
    if (!item.is_regular_file()) throw std::runtime_error("not a regular file: " + item.path().string());
    files.push_back(item.path());
  }
  if (files.empty()) throw std::runtime_error("no page files under " + pages.string());

  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  std::string blob;
  for (const auto& file : files) {
    auto bytes = read_file(file, page_file_cap);
    if (!bytes) throw std::runtime_error(file.string() + ": " + bytes.error());
    Entry entry;
    entry.key = "/" + fs::relative(file, pages).generic_string();
    const std::string stored = compress(*bytes);
    entry.offset = blob.size();
    entry.stored = stored.size();
    entry.served = bytes->size();
    blob += stored;
    entries.push_back(entry);
    if (entry.key.ends_with(".js")) {
      script_hashes.push_back("'sha256-" + base64_encode(hex_to_bytes(sha256_hex(*bytes))) + "'");
    }
  }
  std::ranges::sort(entries, {}, &Entry::key);
  std::ranges::sort(script_hashes);

  auto icon_file = read_file(icon_png, page_file_cap);
  if (!icon_file) throw std::runtime_error(icon_png.string() + ": " + icon_file.error());
  const Pixels icon = decode_png(*icon_file);
  const std::size_t icon_offset = blob.size();
  blob += icon.rgba;

  write(stem + ".bin", blob);
  write(stem + ".S",
        "/* Made by vessmark-asset-embedder from the page build; do not edit. */\n"
        "  .section .rodata.vessmark_pages,\"a\",@progbits\n"
        "  .globl vessmark_embedded_pages\n"
        "  .hidden vessmark_embedded_pages\n"
        "  .type vessmark_embedded_pages, @object\n"
        "  .balign 16\n"
        "vessmark_embedded_pages:\n"
        "  .incbin " + literal(fs::absolute(stem + ".bin").string()) + "\n"
        "  .size vessmark_embedded_pages, . - vessmark_embedded_pages\n"
        "  .section .note.GNU-stack,\"\",@progbits\n");

  std::string source =
      "// Made by vessmark-asset-embedder from the page build; do not edit.\n"
      "#include \"context/embedded_assets.hpp\"\n"
      "#include \"context/window_icon.hpp\"\n\n"
      "extern \"C\" const std::uint8_t vessmark_embedded_pages[];\n\n"
      "namespace vessmark {\n\n"
      "AssetSet embedded_asset_set() {\n"
      "  const auto stored = [](std::size_t offset, std::size_t size) {\n"
      "    return std::span<const std::uint8_t>(vessmark_embedded_pages + offset, size);\n"
      "  };\n"
      "  return AssetSet(\n      {\n";
  for (const auto& entry : entries) {
    source += "          {" + literal(entry.key) + ", {stored(" + std::to_string(entry.offset) + ", " +
              std::to_string(entry.stored) + "), " + std::to_string(entry.served) + "}},\n";
  }
  source += "      },\n      {";
  for (std::size_t i = 0; i < script_hashes.size(); ++i) source += (i ? ", " : "") + literal(script_hashes[i]);
  source += "});\n}\n\n";
  source += "ProgramIcon program_icon() {\n  return ProgramIcon{" + std::to_string(icon.width) + ", " +
            std::to_string(icon.height) + ", std::span<const std::uint8_t>(vessmark_embedded_pages + " +
            std::to_string(icon_offset) + ", " + std::to_string(icon.rgba.size()) + ")};\n}\n\n";
  source += "}  // namespace vessmark\n";
  write(stem + ".cpp", source);
  std::cout << "embedded " << entries.size() << " page files, " << blob.size() << " bytes stored\n";
  return 0;
} catch (const std::exception& error) {
  std::cerr << "vessmark-asset-embedder: " << error.what() << '\n';
  return 1;
}
