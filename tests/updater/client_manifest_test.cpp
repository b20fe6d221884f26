/*
 * Tests the client manifest from reading to use. The tests read it in a named-field object form or
 * a positional array form and compare the reader's error texts. They check
 * validate_client_manifest's rules for revision names, paths and digests, and write the stored
 * copy and read it back. They also check files and copies against one artifact's size and sha256.
 * read_client_manifest returns a Result holding the manifest or an error text, while validation
 * and the artifact checks return a Status or a bool.
 */
#include "updater/client_manifest.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

// A well-formed digest is 64 lowercase hex characters; below, 63 is refused and uppercase is
// accepted.
const std::string digest(64, 'a');

// Reduces a read to "ok" or the reader's own error text, so that the table below compares plain
// strings.
std::string manifest_error(std::string_view text) {
  auto read = read_client_manifest(text);
  return read ? "ok" : read.error();
}

// The object form may carry unknown fields ("extra" is passed over), and absent optional fields
// read as nullopt. The array form gives revision, client, artifacts and source by position, and
// each artifact as path, url, sha256 and size. Both must read to equal manifests.
TEST(ClientManifest, ReadsObjectAndArrayFormsAlike) {
  auto object = read_client_manifest(R"({"revision":"r1","client":3,"artifacts":[{"path":"a.js","sha256":")" +
                                     digest + R"(","size":5}],"extra":{"x":[true]}})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->client, 3u);
  EXPECT_EQ(object->source, std::nullopt);
  ASSERT_EQ(object->artifacts.size(), 1u);
  EXPECT_EQ(object->artifacts[0].url, std::nullopt);

  // The nulls stand where the object form left url and source out.
  auto array = read_client_manifest(R"(["r1",3,[["a.js",null,")" + digest + R"(",5]],null])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, *object);
}

// Each error ends with the 1-based line and column where the reader stopped. For example,
// {"revision":"r1"} is 17 characters, so a missing artifacts field is reported at column 17, its
// closing brace; the duplicate revision key ends at column 26.
TEST(ClientManifest, RefusesWithTheReadersTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The size field is left open so that each case supplies its own value and closing: -1 is
  // refused as not a u64, and 1.0 as a floating point even though it is integral.
  const std::string art = R"({"path":"a","sha256":"x","size":)";
  const Case cases[] = {
      {R"({"revision":"r1"})", "missing field `artifacts` at line 1 column 17"},
      {R"({"revision":"a","revision":"b","artifacts":[]})", "duplicate field `revision` at line 1 column 26"},
      {R"({"revision":"r","artifacts":[)" + art + "-1}]}", "invalid value: integer `-1`, expected u64 at line 1 column 63"},
      {R"({"revision":"r","artifacts":[)" + art + "1.0}]}",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 64"},
      {R"({"revision":"r","artifacts":[{"path":"a","size":1}]})", "missing field `sha256` at line 1 column 50"},
      {R"({"revision":"r","client":4294967296,"artifacts":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
      {R"({"revision":"r","artifacts":5})", "invalid type: integer `5`, expected a sequence at line 1 column 29"},
      {R"({"revision":"r","artifacts":[5]})", "invalid type: integer `5`, expected struct Artifact at line 1 column 30"},
      {R"(["r1",null])", "invalid length 2, expected struct Manifest with 4 elements at line 1 column 11"},
      {R"(["r",null,[["a",null,"x"]],null])",
       "invalid length 3, expected struct Artifact with 4 elements at line 1 column 25"},
      {R"(["r",null,[],null,1])", "trailing characters at line 1 column 19"},
      {"7", "invalid type: integer `7`, expected struct Manifest at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_error(c.text), c.error) << c.text;
}

TEST(ClientManifest, ValidityRulesInOrder) {
  // Builds a manifest with no client and no source, so each case changes only the revision or the
  // artifacts.
  auto with = [](std::string revision, std::vector<Artifact> artifacts) {
    return validate_client_manifest(ClientManifest{std::move(revision), std::nullopt, std::move(artifacts), std::nullopt});
  };
  auto error_of = [](const Status& status) { return status ? std::string("ok") : status.error(); };
  const Artifact good{"a/b.js", std::nullopt, digest, 1};

  // Letters, digits, '_', '.' and '-' pass here. The refusals that follow are the empty name, 65
  // characters, a leading dot, a space, and a quote with a backslash.
  EXPECT_EQ(error_of(with("Rev_1.2-x", {good})), "ok");
  EXPECT_EQ(error_of(with("", {good})), "bad revision name \"\"");
  EXPECT_EQ(error_of(with(std::string(65, 'r'), {good})), "bad revision name \"" + std::string(65, 'r') + "\"");
  EXPECT_EQ(error_of(with(".hidden", {good})), "bad revision name \".hidden\"");
  EXPECT_EQ(error_of(with("a b", {good})), "bad revision name \"a b\"");
  EXPECT_EQ(error_of(with("a\"\\", {good})), "bad revision name \"a\\\"\\\\\"");
  // A valid revision with an empty artifact list fails on the list.
  EXPECT_EQ(error_of(with("r1", {})), "the manifest lists no files");
  // Names the channel folder uses for itself beside its revisions.
  for (const std::string name : {"installed.json", "installed.json.tmp", "r1.partial", ".partial"}) {
    const std::string error = "bad revision name \"" + name + "\" (the client folder uses that name itself)";
    EXPECT_EQ(error_of(with(name, {good})), error);
    EXPECT_FALSE(is_valid_revision_name(name)) << name;
  }
  // Only those exact names and the ".partial" ending are reserved; "r1.partial.1" and "partial"
  // pass.
  for (const std::string name : {"installed.json2", "installed", "r1.partial.1", "partial"}) {
    EXPECT_EQ(error_of(with(name, {good})), "ok") << name;
  }

  struct PathCase {
    std::string path;
    bool valid;
  };
  // A path must be relative and use forward slashes. Empty and "." segments inside it and a
  // trailing slash are accepted. A backslash, a root or drive, "..", a leading "./", a NUL or a
  // newline is refused. So is .manifest.json at the top, though not in a subfolder.
  const PathCase paths[] = {
      {"index.html", true},          {"assets/app.js", true},      {"sub/.manifest.json", true},
      {"a/./b.js", true},            {"a//b.js", true},            {"a/b/", true},
      {"a\\b.js", false},            {"/etc/passwd", false},       {"C:/x.js", false},
      {"a/../b.js", false},          {"..", false},                {"./a.js", false},
      {".manifest.json", false},     {".manifest.json/", false},   {"", false},
      {std::string("a\0b", 3), false}, {"a\nb", false},
  };
  for (const auto& p : paths) {
    Artifact artifact = good;
    artifact.path = p.path;
    // The refused path is quoted with json::debug_quoted, so the NUL and the newline stay readable
    // in the error.
    EXPECT_EQ(error_of(with("r1", {artifact})), p.valid ? "ok" : "bad path in manifest: " + json::debug_quoted(p.path))
        << p.path;
  }

  // short_digest copies good, so its path is also a/b.js. The error names the entry by path, and
  // one bad entry fails the whole list even after a good one.
  Artifact short_digest = good;
  short_digest.sha256 = std::string(63, 'a');
  EXPECT_EQ(error_of(with("r1", {good, short_digest})), "bad sha256 for a/b.js");
  Artifact upper = good;
  upper.sha256 = std::string(64, 'F');
  EXPECT_EQ(error_of(with("r1", {upper})), "ok");
}

// The stored copy is indented by two spaces, writes null for an absent client and url, and keeps
// the fetch address as source. Reading it back must give an equal manifest, so the copy is itself
// a readable manifest.
TEST(ClientManifest, CopyHoldsNullsAndTheFetchAddress) {
  ClientManifest manifest{"r1", std::nullopt, {Artifact{"a.js", std::nullopt, digest, 5}}, "https://x/m.json"};
  EXPECT_EQ(write_manifest_copy_json(manifest),
            "{\n"
            "  \"revision\": \"r1\",\n"
            "  \"client\": null,\n"
            "  \"artifacts\": [\n"
            "    {\n"
            "      \"path\": \"a.js\",\n"
            "      \"url\": null,\n"
            "      \"sha256\": \"" + digest + "\",\n"
            "      \"size\": 5\n"
            "    }\n"
            "  ],\n"
            "  \"source\": \"https://x/m.json\"\n"
            "}");
  auto back = read_client_manifest(write_manifest_copy_json(manifest));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, manifest);
}

}  // namespace
}  // namespace vessmark

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "core/sha256.hpp"
#include "update_fixture.hpp"

namespace vessmark {
namespace {

// The manifest's digest is given in uppercase to show that matching ignores case.
TEST(ArtifactCheck, SizeBeforeDigestAndDigestInEitherCase) {
  const std::string bytes = "hello";
  const std::string digest_hex = sha256_hex(bytes);
  std::string upper = digest_hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Artifact artifact{"dir/a.js", std::nullopt, upper, 5};

  EXPECT_TRUE(check_artifact_bytes(bytes, artifact));
  // "hello!" is refused on its size alone, 6 against 5, before any digest is taken.
  EXPECT_EQ(check_artifact_bytes("hello!", artifact).error(), "dir/a.js is 6 bytes, the manifest says 5");
  // The same size with one changed byte reaches the digest check.
  EXPECT_EQ(check_artifact_bytes("hellO", artifact).error(), "dir/a.js failed its sha256 check");

  const auto dir = test::test_folder("artifact-check");
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "copy", std::ios::binary) << bytes;
  std::ofstream(dir / "changed", std::ios::binary) << "hellO";
  // file_matches_artifact gives false rather than an error for a changed file, a missing path or a
  // folder.
  EXPECT_TRUE(file_matches_artifact(dir / "copy", artifact));
  EXPECT_FALSE(file_matches_artifact(dir / "changed", artifact));
  EXPECT_FALSE(file_matches_artifact(dir / "missing", artifact));
  // The folder fails whatever size the entry names.
  EXPECT_FALSE(file_matches_artifact(dir / "folder", Artifact{"f", std::nullopt, digest_hex, 4096}));
}

// A copy is made only of a regular file of the artifact's size, and kept only when the bytes it holds
// match. A link in the copy's place is never written through.
TEST(ArtifactCheck, CopiesAreCheckedAsTheyAreWritten) {
  const auto dir = test::test_folder("artifact-copy");
  // The byte pattern i*131>>3 keeps the content from being uniform.
  std::string bytes((1u << 20) + 3, '\0');  // several reads long
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 >> 3);
  const Artifact artifact{"big.bin", std::nullopt, sha256_hex(bytes), bytes.size()};
  std::string changed = bytes;
  // Flipping the lowest bit of the last byte means only the final read differs, so the digest must
  // cover the whole file.
  changed.back() ^= 1;
  std::ofstream(dir / "good", std::ios::binary) << bytes;
  std::ofstream(dir / "changed", std::ios::binary) << changed;
  // One byte longer than the artifact, so that it fails on size.
  std::ofstream(dir / "longer", std::ios::binary) << bytes << "x";
  std::ofstream(dir / "elsewhere", std::ios::binary) << "untouched";
  std::filesystem::create_directories(dir / "folder");
  // A FIFO is not a regular file, so a copy from it must be refused.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "good", dir / "link-to-good");

  EXPECT_TRUE(copy_matching_file(dir / "good", dir / "copy", artifact));
  EXPECT_TRUE(test::read_text(dir / "copy") == bytes);
  // A link as the source is followed, and the copy made from it is a regular file, not another
  // link.
  EXPECT_TRUE(copy_matching_file(dir / "link-to-good", dir / "copy-of-link", artifact));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "copy-of-link"));

  for (const char* source : {"changed", "longer", "missing", "folder", "fifo"}) {
    SCOPED_TRACE(source);
    EXPECT_FALSE(copy_matching_file(dir / source, dir / "failed", artifact));
    // symlink_status also sees a dangling link, so this proves that a refused copy leaves nothing
    // at all in the destination's place.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "failed")));
  }
  // A link in the way is replaced by the checked copy, never written through.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link-in-the-way");
  EXPECT_TRUE(copy_matching_file(dir / "good", dir / "link-in-the-way", artifact));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link-in-the-way"));
  EXPECT_TRUE(test::read_text(dir / "link-in-the-way") == bytes);
  // The link's old target still holds its bytes, so the copy replaced the link instead of writing
  // through it.
  EXPECT_EQ(test::read_text(dir / "elsewhere"), "untouched");
}

}  // namespace
}  // namespace vessmark
