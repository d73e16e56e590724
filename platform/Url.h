// URLs as the companion app's platform parses them: a text becomes a URL unless it
// cannot be made valid. Characters that RFC 3986 does not allow in a component are
// percent-encoded (upper-case hex, valid escapes kept); non-ASCII hosts of the web
// schemes (http, https, ws, wss, ftp, file) go through IDNA (UTS #46, nontransitional,
// CheckBidi, CheckJoiners, no STD3 rules) and come out lower-case ASCII; hosts of other
// schemes are percent-encoded. Nothing that is valid is normalised: letter case, escapes
// and dot segments stay as written.
//
// A Url is an immutable value; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::platform {

class Url {
 public:
  // URL(string:): nullopt for the empty text and for texts that cannot become a valid URL
  // ("https://ex ample.com/", "https://example.com:8a/", " https://x/").
  //   parse("https://bücher.example/a b")->absoluteString() ==
  //   "https://xn--bcher-kva.example/a%20b"
  [[nodiscard]] static std::optional<Url> parse(std::string_view text);
  // URL(string:relativeTo:): the reference is parsed on its own first; a reference with a
  // scheme drops the base. Resolution keeps the dot segments of a reference with an
  // authority and removes them otherwise.
  //   parse("../g", *parse("http://a/b/c/d;p?q"))->absoluteString() == "http://a/b/g"
  [[nodiscard]] static std::optional<Url> parse(std::string_view text, const Url& base);
  // URL(dataRepresentation:relativeTo:): bytes read as UTF-8, or as ISO Latin-1 when
  // they are not UTF-8; nullopt for no bytes.
  [[nodiscard]] static std::optional<Url> fromData(std::string_view bytes,
                                                   const Url* base = nullptr);
  // URL(fileURLWithPath:isDirectory:) for an absolute path: "file://" + the encoded path,
  // with a trailing "/" when isDirectory. A relative path is taken against the current
  // working directory.  fileURL("/tmp/a b", false).absoluteString() == "file:///tmp/a%20b"
  [[nodiscard]] static Url fileURL(std::string_view path, bool isDirectory);

  // The resolved, encoded text: the whole URL for an absolute one.
  [[nodiscard]] const std::string& absoluteString() const;
  // The text as parsed, before resolution against a base.
  [[nodiscard]] const std::string& relativeString() const;
  // The same URL resolved against its base and parsed again, with no base.
  [[nodiscard]] Url absoluteURL() const;

  // Scheme as written ("HTTPS" stays); the base's for a relative URL; "" for ":memory:";
  // nullopt for a relative reference without base.
  [[nodiscard]] std::optional<std::string> scheme() const;
  // host(percentEncoded: true): nullopt without authority and for an empty authority
  // ("https://"); "" for an authority without host ("https://:80/"); an IP literal without
  // brackets; an IDNA-converted host back in Unicode, percent-encoded.
  [[nodiscard]] std::optional<std::string> host() const;
  // host(percentEncoded: false): the host decoded; an IDNA-converted host in its xn-- form.
  [[nodiscard]] std::optional<std::string> hostDecoded() const;
  [[nodiscard]] std::optional<std::uint16_t> port() const;
  [[nodiscard]] std::optional<std::string> user() const;      // percent-encoded
  [[nodiscard]] std::optional<std::string> query() const;     // percent-encoded
  [[nodiscard]] std::optional<std::string> fragment() const;  // percent-encoded
  // The absolute path, percent-decoded (invalid UTF-8 repaired with U+FFFD), without its
  // trailing "/" unless the path is "/" itself.  "https://example.com" -> ""
  // For showing and comparing; a file is opened by fileSystemPath().
  [[nodiscard]] std::string path() const;
  // The path as the file system names it: percent-decoded to the raw bytes, nothing
  // repaired, trailing "/" removed as path() does. A file name that is not UTF-8 comes
  // back byte for byte.  fileURL("/tmp/r\xE9", false).fileSystemPath() == "/tmp/r\xE9"
  [[nodiscard]] std::string fileSystemPath() const;
  // The percent-encoded path as it stands, trailing "/" kept.
  [[nodiscard]] std::string pathEncoded() const;
  // The last component of the decoded path ("/" for the root path, "" for no path).
  [[nodiscard]] std::string lastPathComponent() const;
  // The path's extension after the last "." of the last component, or "".
  [[nodiscard]] std::string pathExtension() const;
  [[nodiscard]] bool hasDirectoryPath() const;
  [[nodiscard]] bool isFileURL() const;

  // appendingPathComponent(_:isDirectory:): adds "/" when needed, the component
  // percent-encoded as a path segment ("/" inside it stays a separator), and a trailing
  // "/" when isDirectory.
  //   fileURL("/a", true).appending("b c", false).absoluteString() == "file:///a/b%20c"
  [[nodiscard]] Url appending(std::string_view component, bool isDirectory) const;
  // The URL without its last path component (the parent folder of a file URL).
  [[nodiscard]] Url deletingLastPathComponent() const;

  bool operator==(const Url& other) const;

  Url(const Url&);
  Url& operator=(const Url&);
  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

 private:
  struct Impl;
  explicit Url(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quelt::platform
