/*
 * Answers the main window's requests from the embedded page set and names the media type of what
 * it serves. serve_page_asset decodes the request path and tries it as a file, as a page without
 * .html, as a folder and finally as the page document. media_type_of first tries the ordered table
 * of byte signatures and falls back to the path's extension. The path handed to media_type_of is
 * the decoded request path, not the key that matched, so a fallback to the page document is typed
 * by its bytes and by the requested path's extension.
 */
#include "context/asset_serving.hpp"

#include <array>
#include <optional>

#include "core/ascii.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace vessmark {
namespace {

// The length is checked first, so an input shorter than offset plus the expected bytes fails to
// match, rather than substr throwing or a clipped slice being compared.
bool bytes_at(std::string_view bytes, std::size_t offset, std::string_view expected) {
  return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

using namespace std::string_view_literals;

// One entry of the signature table: the media type reported when matches accepts the leading
// bytes.
struct Signature {
  std::string_view media_type;
  bool (*matches)(std::string_view bytes);
};

// An HTML document: one of the usual leading tags, in any letter case, after blank space.
bool is_html(std::string_view bytes) {
  // Skips the blanks allowed before the first tag: space, tab, line feed, carriage return and form
  // feed.
  std::size_t start = 0;
  while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\n' ||
                                  bytes[start] == '\r' || bytes[start] == '\f')) {
    ++start;
  }
  static constexpr std::array tags = {"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv,
                                      "<H1"sv, "<DIV"sv, "<FONT"sv, "<TABLE"sv, "<A"sv, "<STYLE"sv,
                                      "<TITLE"sv, "<B"sv, "<BODY"sv, "<BR"sv, "<P"sv, "<!--"sv};
  for (const auto tag : tags) {
    // At least one byte must follow the tag, so a document that ends right after a tag is not
    // matched by that tag.
    if (bytes.size() < start + tag.size() + 1) continue;
    // ASCII letters alone, whatever the locale: in a Turkish one the locale's capital of "i" is no
    // ASCII letter, and "<div" would not be found.
    const bool same = ascii_iequal(bytes.substr(start, tag.size()), tag);
    // The tag must end there ("<A" is not "<ASIDE"): a blank or ">" follows.
    const char next = bytes[start + tag.size()];
    // A comment opener needs no delimiter. Example: "  <div>" skips two blanks, matches <DIV
    // ignoring case, and the following > confirms it.
    if (same && (tag == "<!--" || next == ' ' || next == '>')) return true;
  }
  return false;
}

// An MP3 is recognised by a leading ID3 tag or by one of three fixed two-byte openings; anything
// else falls through to the later signatures.
bool is_mp3(std::string_view b) {
  return bytes_at(b, 0, "ID3") || bytes_at(b, 0, "\xFF\xFB") || bytes_at(b, 0, "\xFF\xF2") || bytes_at(b, 0, "\xFF\xF3");
}

// The known signatures, in the order they are tried: executables, archives, documents, fonts,
// pictures, video, audio, then three kinds of text.
constexpr std::array signatures = {
    Signature{"application/x-executable", [](std::string_view b) { return bytes_at(b, 0, "\x7F" "ELF"); }},
    Signature{"application/vnd.microsoft.portable-executable", [](std::string_view b) { return bytes_at(b, 0, "MZ"); }},
    Signature{"application/wasm", [](std::string_view b) { return bytes_at(b, 0, "\0asm"sv); }},
    Signature{"application/zip", [](std::string_view b) { return bytes_at(b, 0, "PK\x03\x04"); }},
    Signature{"application/gzip", [](std::string_view b) { return bytes_at(b, 0, "\x1F\x8B\x08"); }},
    Signature{"application/x-bzip2", [](std::string_view b) { return bytes_at(b, 0, "BZh"); }},
    Signature{"application/x-xz", [](std::string_view b) { return bytes_at(b, 0, "\xFD" "7zXZ\0"sv); }},
    Signature{"application/x-7z-compressed", [](std::string_view b) { return bytes_at(b, 0, "7z\xBC\xAF\x27\x1C"); }},
    Signature{"application/x-tar", [](std::string_view b) { return bytes_at(b, 257, "ustar"); }},
    Signature{"application/pdf", [](std::string_view b) { return bytes_at(b, 0, "%PDF"); }},
    Signature{"application/rtf", [](std::string_view b) { return bytes_at(b, 0, "{\\rtf"); }},
    Signature{"font/woff", [](std::string_view b) { return bytes_at(b, 0, "wOFF"); }},
    Signature{"font/woff2", [](std::string_view b) { return bytes_at(b, 0, "wOF2"); }},
    Signature{"font/ttf", [](std::string_view b) { return bytes_at(b, 0, "\0\x01\0\0\0"sv); }},
    Signature{"font/otf", [](std::string_view b) { return bytes_at(b, 0, "OTTO\0"sv); }},
    Signature{"image/jpeg", [](std::string_view b) { return bytes_at(b, 0, "\xFF\xD8\xFF"); }},
    Signature{"image/png", [](std::string_view b) { return bytes_at(b, 0, "\x89PNG\r\n\x1A\n"); }},
    Signature{"image/gif", [](std::string_view b) { return bytes_at(b, 0, "GIF87a") || bytes_at(b, 0, "GIF89a"); }},
    Signature{"image/webp", [](std::string_view b) { return bytes_at(b, 0, "RIFF") && bytes_at(b, 8, "WEBP"); }},
    Signature{"image/bmp", [](std::string_view b) { return bytes_at(b, 0, "BM") && b.size() >= 14; }},
    Signature{"image/vnd.microsoft.icon", [](std::string_view b) { return bytes_at(b, 0, "\0\0\x01\0"sv); }},
    Signature{"image/avif", [](std::string_view b) { return bytes_at(b, 4, "ftypavif"); }},
    Signature{"video/webm", [](std::string_view b) { return bytes_at(b, 0, "\x1A\x45\xDF\xA3"); }},
    Signature{"video/x-msvideo", [](std::string_view b) { return bytes_at(b, 0, "RIFF") && bytes_at(b, 8, "AVI "); }},
    Signature{"video/mp4", [](std::string_view b) {
                // Order matters for ftyp files: avif is tested earlier and audio/mp4 later, so the
                // M4A brand must be excluded here for audio/mp4 to ever be reached.
                return bytes_at(b, 4, "ftyp") && !bytes_at(b, 8, "M4A ") && !bytes_at(b, 8, "avif");
              }},
    Signature{"audio/mpeg", is_mp3},
    Signature{"audio/mp4", [](std::string_view b) { return bytes_at(b, 4, "ftypM4A "); }},
    Signature{"audio/ogg", [](std::string_view b) { return bytes_at(b, 0, "OggS"); }},
    Signature{"audio/x-flac", [](std::string_view b) { return bytes_at(b, 0, "fLaC"); }},
    Signature{"audio/x-wav", [](std::string_view b) { return bytes_at(b, 0, "RIFF") && bytes_at(b, 8, "WAVE"); }},
    Signature{"text/html", is_html},
    Signature{"text/xml", [](std::string_view b) { return bytes_at(b, 0, "<?xml "); }},
    Signature{"text/x-shellscript", [](std::string_view b) { return bytes_at(b, 0, "#!"); }},
};

std::string_view media_type_by_extension(std::string_view path) {
  // The text after the last dot is the extension; with no dot the whole path is compared, so
  // "LICENSE" matches nothing. A dot in a folder name also counts: "a.b/c" yields "b/c".
  const auto dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Known {
    std::string_view extension;
    std::string_view media_type;
  };
  static constexpr std::array known = {
      Known{"js", "text/javascript"},   Known{"mjs", "text/javascript"},
      Known{"css", "text/css"},         Known{"less", "text/css"},
      Known{"sass", "text/css"},        Known{"styl", "text/css"},
      Known{"html", "text/html"},       Known{"json", "application/json"},
      Known{"jsonld", "application/ld+json"}, Known{"csv", "text/csv"},
      Known{"ico", "image/vnd.microsoft.icon"}, Known{"mp4", "video/mp4"},
      Known{"rtf", "application/rtf"},  Known{"svg", "image/svg+xml"},
      Known{"txt", "text/plain"},       Known{"bin", "application/octet-stream"},
  };
  for (const auto& entry : known) {
    if (entry.extension == extension) return entry.media_type;
  }
  // Unknown and missing extensions are served as text/html, for example a page path named without
  // .html.
  return "text/html";
}

}  // namespace

std::string_view media_type_of(std::string_view bytes, std::string_view path) {
  // SVG files skip the signatures; otherwise one that starts with an XML declaration would be
  // typed text/xml, and one that starts with a comment text/html.
  if (!path.ends_with(".svg")) {
    for (const auto& signature : signatures) {
      if (signature.matches(bytes)) return signature.media_type;
    }
  }
  return media_type_by_extension(path);
}

std::string missing_page_text(std::string_view path) {
  return "the launcher has no page " + std::string(path) + " and no page document to show instead";
}

Asset serve_page_asset(const AssetSet& assets, std::string_view request_path) {
  // Only one trailing slash is removed, so "about/" becomes "about" and is then tried as
  // about.html and about/index.html.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // Escapes that do not decode to UTF-8 become U+FFFD, as the web view would show them.
  std::string path = decode_utf8_lossy(percent_decode(request_path));
  // An empty path (the root) asks for index.html; only one leading slash is dropped, because each
  // candidate adds its own.
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The path itself, then the page it may name without ".html" or as a folder, then the page
  // document: a single-page application answers every address with its document.
  const std::array candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                 std::string("/index.html")};
  // The first key present wins; a key whose stream fails to decompress yields nothing from get,
  // and the next candidate is tried.
  for (const auto& key : candidates) {
    if (auto bytes = assets.get(key)) {
      const std::string_view media_type = media_type_of(*bytes, path);
      return Asset{200, std::string(media_type), std::move(*bytes)};
    }
  }
  // Reached only when even /index.html is missing or does not decompress.
  return Asset{500, "text/plain", missing_page_text(path)};
}

}  // namespace vessmark
