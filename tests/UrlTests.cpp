// The platform's URL rules: splitting, per-component encoding, hosts (IDNA for the web
// schemes), resolution against a base, file URLs and path editing.
#include "platform/Url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/TestSupport.h"

using quelt::platform::Url;

namespace {

Url mustParse(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) ADD_FAILURE() << "no URL for " << text;
  return url ? *url : Url::fileURL("/", true);
}

Url mustParse(std::string_view text, const Url& base) {
  auto url = Url::parse(text, base);
  if (!url) ADD_FAILURE() << "no URL for " << text << " against " << base.absoluteString();
  return url ? *url : Url::fileURL("/", true);
}

// MARK: Parsing and encoding

struct ParseCase {
  const char* input;
  const char* absolute;  // nullptr: the text cannot become a URL
};

TEST(UrlParse, TextsBecomeEncodedUrlsOrNone) {
  const ParseCase cases[] = {
      // Valid texts stay byte for byte: case, escapes, dot segments, empty port.
      {"https://username:password@example.com:80/path/path?query=value&q=v#fragment",
       "https://username:password@example.com:80/path/path?query=value&q=v#fragment"},
      {"relative/path?query#fragment", "relative/path?query#fragment"},
      {"HTTPS://Example.COM/%7e/%4A/./", "HTTPS://Example.COM/%7e/%4A/./"},
      {"https://example.com/../path", "https://example.com/../path"},
      {"https://example.com:/", "https://example.com:/"},
      {"ftp://user:password@*.xn--poema-9qae5a.com.br:4343/cat.txt",
       "ftp://user:password@*.xn--poema-9qae5a.com.br:4343/cat.txt"},
      {"https://%3Auser:%3Apassword@%3A.com/%3Apath?%3Aquery=%3A#%3Afragment",
       "https://%3Auser:%3Apassword@%3A.com/%3Apath?%3Aquery=%3A#%3Afragment"},
      {":memory:", ":memory:"},
      {"1a:b", "1a:b"},  // valid relative path; the ":" rule only bites when encoding
      {"http://[xyz]/", "http://[xyz]/"},
      {"https://:80/", "https://:80/"},
      // Invalid characters are encoded per component, valid escapes kept.
      {" ", "%20"},
      {"path space", "path%20space"},
      {"/absolute path space", "/absolute%20path%20space"},
      {"scheme:path space", "scheme:path%20space"},
      {"scheme://host/path space?query space#fragment space",
       "scheme://host/path%20space?query%20space#fragment%20space"},
      {"scheme://user space:pass space@host/", "scheme://user%20space:pass%20space@host/"},
      {"unsafe\"<>%{}\\|^~[]`##", "unsafe%22%3C%3E%25%7B%7D%5C%7C%5E~%5B%5D%60#%23"},
      {"http://example.com/unsafe\"<>%{}\\|^~[]`##",
       "http://example.com/unsafe%22%3C%3E%25%7B%7D%5C%7C%5E~%5B%5D%60#%23"},
      {"mailto:\"Your Name\" <you@example.com>",
       "mailto:%22Your%20Name%22%20%3Cyou@example.com%3E"},
      {"[This is not a valid URL without encoding.]",
       "%5BThis%20is%20not%20a%20valid%20URL%20without%20encoding.%5D"},
      {"Encoding a relative path! 😎", "Encoding%20a%20relative%20path!%20%F0%9F%98%8E"},
      {"x:a%20b c", "x:a%20b%20c"},
      {"x:%zz", "x:%25zz"},
      {"x:#a#b", "x:#a%23b"},
      {"https://example.com/ ", "https://example.com/%20"},
      {"https://example.com/a\tb\n", "https://example.com/a%09b%0A"},
      {" x.png", "%20x.png"},
      {"x:?[a]", "x:?%5Ba%5D"},
      // Hosts: IDNA for the web schemes, percent-encoding for the others.
      {"https://Bücher.Example/a b", "https://xn--bcher-kva.example/a%20b"},
      {"https://i❤️tacos.ws/🏳️‍🌈/冰淇淋",
       "https://xn--itacos-i50d.ws/%F0%9F%8F%B3%EF%B8%8F%E2%80%8D%F0%9F%8C%88/"
       "%E5%86%B0%E6%B7%87%E6%B7%8B"},
      {"http://見.香港/热狗/🌭",
       "http://xn--nw2a.xn--j6w193g/%E7%83%AD%E7%8B%97/%F0%9F%8C%AD"},
      {"http://user name:pass word@😂😂😂.com/pa th/p?qu ery#frag ment",
       "http://user%20name:pass%20word@xn--g28haa.com/pa%20th/p?qu%20ery#frag%20ment"},
      {"foo://bücher/", "foo://b%C3%BCcher/"},
      {"x://a%zz/", "x://a%25zz/"},
      {"x://[foo]@bar/", "x://%5Bfoo%5D@bar/"},
      {"x://[v1.a@host/", "x://%5Bv1.a@host/"},
      {"x://%5Bfoo%5D/", "x://%5Bfoo%5D/"},
      // Zone ids: a bare "%" is encoded, every "%" of an invalid zone with it.
      {"http://[fe80::a%en1]", "http://[fe80::a%25en1]"},
      {"http://[fe80::a%100%CustomZone]", "http://[fe80::a%25100%25CustomZone]"},
      {"http://[fe80::a%25en1]:8080/", "http://[fe80::a%25en1]:8080/"},
      // Texts that cannot become URLs.
      {"", nullptr},
      {"https://ex ample.com/", nullptr},
      {"https://exa\tmple.com/", nullptr},
      {"https://ex%zzample.com/", nullptr},
      {"https://bü%41.com/", nullptr},  // a valid escape still bars IDNA
      {"https://bü{.com/", nullptr},
      {"https://-bücher.example/", nullptr},
      {"https://ab--cd.bücher.example/", nullptr},
      {"https://bücher..example/", nullptr},
      {"https://example.com:8a/", nullptr},
      {"https://h:port/", nullptr},
      {"https://h:1:2/", nullptr},
      {"https://[fe80::3221:5634:6544]invalid:433/", nullptr},
      {"http://[{Invalid}%100%EncodableZone]", nullptr},
      {"x://[v1.a@host]/", nullptr},
      {"x://[@example.com]/", nullptr},
      {"x://a[b]c/", nullptr},
      {"x://a]b/", nullptr},
      {"x://[unterminated/", nullptr},
      {"https://[unterminated/", nullptr},
      {" https://example.com/", nullptr},
      {"1a:b c", nullptr},
      {"a b:c/d", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    if (!c.absolute) {
      EXPECT_FALSE(url) << c.input << " -> " << url->absoluteString();
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->absoluteString(), c.absolute) << c.input;
    EXPECT_EQ(url->relativeString(), c.absolute) << c.input;
    // The encoded form is itself a valid text that parses to the same URL.
    const auto again = Url::parse(url->absoluteString());
    ASSERT_TRUE(again) << c.input;
    EXPECT_EQ(again->absoluteString(), c.absolute) << c.input;
  }
}

TEST(UrlParse, OverlongIdnaHostFails) {
  std::string label(40, 'a');
  label += "é";
  std::string host;
  while (host.size() < 300) host += label + ".";
  EXPECT_FALSE(Url::parse("https://" + host + "com/"));
  // Outside the web schemes the same host is just encoded.
  EXPECT_TRUE(Url::parse("x://" + host + "com/"));
}

// MARK: Components

TEST(UrlComponents, AbsoluteUrl) {
  const Url url =
      mustParse("https://username:password@example.com:80/path/path?query=value&q=v#fragment");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.user(), "username");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), 80);
  EXPECT_EQ(url.path(), "/path/path");
  EXPECT_EQ(url.query(), "query=value&q=v");
  EXPECT_EQ(url.fragment(), "fragment");
  EXPECT_FALSE(url.isFileURL());
}

TEST(UrlComponents, RelativeWithoutBaseAndRootless) {
  const Url relative = mustParse("relative/path?query#fragment");
  EXPECT_EQ(relative.scheme(), std::nullopt);
  EXPECT_EQ(relative.host(), std::nullopt);
  EXPECT_EQ(relative.path(), "relative/path");

  const Url rootless = mustParse("scheme:path?query#fragment");
  EXPECT_EQ(rootless.scheme(), "scheme");
  EXPECT_EQ(rootless.host(), std::nullopt);
  EXPECT_EQ(rootless.path(), "path");
  EXPECT_EQ(mustParse("scheme:path").query(), std::nullopt);

  EXPECT_EQ(mustParse(":memory:").scheme(), "");
  EXPECT_EQ(mustParse("HTTPS://x/").scheme(), "HTTPS");
  EXPECT_EQ(mustParse("//h/p").scheme(), std::nullopt);
  EXPECT_EQ(mustParse("//h/p").host(), "h");
}

TEST(UrlComponents, HostForms) {
  struct Case {
    const char* input;
    std::optional<std::string> host, hostDecoded;
  };
  const Case cases[] = {
      {"https://", std::nullopt, std::nullopt},
      {"https:///x", std::nullopt, std::nullopt},
      {"mailto:a@b", std::nullopt, std::nullopt},
      {"https://:80/", "", ""},
      {"https://user@/", "", ""},
      {"https://Example.COM/", "Example.COM", "Example.COM"},
      {"http://[::]", "::", "::"},
      {"https://[::1]:433/", "::1", "::1"},
      {"http://[fe80::a%en1]", "fe80::a%25en1", "fe80::a%en1"},
      {"x://%5Bfoo%5D/", "%5Bfoo%5D", "[foo]"},
      {"x://[foo]@bar/", "bar", "bar"},
      {"x://[v1.a@host/", "host", "host"},
      {"https://%3Auser:%3Apassword@%3A.com/", "%3A.com", ":.com"},
      {"https://%3a.com/", "%3a.com", ":.com"},
      {"ftp://*.xn--poema-9qae5a.com.br/", "*.xn--poema-9qae5a.com.br",
       "*.xn--poema-9qae5a.com.br"},
      {"foo://bücher/", "b%C3%BCcher", "bücher"},
      // An IDNA-converted host shows as Unicode when encoded and as xn-- when decoded.
      {"https://bücher.example/", "b%C3%BCcher.example", "xn--bcher-kva.example"},
      {"https://i❤️tacos.ws/", "i%E2%9D%A4tacos.ws", "xn--itacos-i50d.ws"},
      {"https://xn--bcher-kva.example/", "xn--bcher-kva.example", "xn--bcher-kva.example"},
  };
  for (const auto& c : cases) {
    const Url url = mustParse(c.input);
    EXPECT_EQ(url.host(), c.host) << c.input;
    EXPECT_EQ(url.hostDecoded(), c.hostDecoded) << c.input;
  }
}

TEST(UrlComponents, Ports) {
  EXPECT_EQ(mustParse("https://[::1]:433/").port(), 433);
  EXPECT_EQ(mustParse("ftp://h:4343/").port(), 4343);
  EXPECT_EQ(mustParse("https://example.com:/").port(), std::nullopt);
  EXPECT_EQ(mustParse("https://example.com/").port(), std::nullopt);
  // No range check while parsing; a port that does not fit is reported as none.
  EXPECT_EQ(mustParse("https://example.com:99999/").port(), std::nullopt);
  EXPECT_EQ(mustParse("https://example.com:0065535/").port(), 65535);
}

TEST(UrlComponents, UserAndEncodedParts) {
  const Url url = mustParse("https://%3Auser:%3Apassword@%3A.com/%3Apath?%3Aquery=%3A#%3Afragment");
  EXPECT_EQ(url.user(), "%3Auser");
  EXPECT_EQ(url.pathEncoded(), "/%3Apath");
  EXPECT_EQ(url.path(), "/:path");
  EXPECT_EQ(url.query(), "%3Aquery=%3A");
  EXPECT_EQ(url.fragment(), "%3Afragment");
  EXPECT_EQ(mustParse("x://[foo]@bar/").user(), "%5Bfoo%5D");
  EXPECT_EQ(mustParse("x://a@b:c@h/").user(), "a%40b");
  EXPECT_EQ(mustParse("x://h/").user(), std::nullopt);
}

TEST(UrlComponents, PathDecoding) {
  struct Case {
    const char* input;
    const char* path;
    const char* encoded;
    const char* last;
    const char* extension;
    bool directory;
  };
  const Case cases[] = {
      {"https://example.com", "", "", "", "", false},
      {"https://example.com/", "/", "/", "/", "", true},
      {"https://example.com/a%20b/", "/a b", "/a%20b/", "a b", "", true},
      {"https://example.com/a/b.txt?q", "/a/b.txt", "/a/b.txt", "b.txt", "txt", false},
      {"https://example.com/a/b.tar.gz", "/a/b.tar.gz", "/a/b.tar.gz", "b.tar.gz", "gz", false},
      {"https://example.com/a/.hidden", "/a/.hidden", "/a/.hidden", ".hidden", "", false},
      {"https://example.com/a/b.", "/a/b.", "/a/b.", "b.", "", false},
      {"https://example.com/a%2Fb", "/a/b", "/a%2Fb", "b", "", false},
      {"https://example.com/caf%C3%A9.png", "/café.png", "/caf%C3%A9.png", "café.png", "png",
       false},
      {"https://example.com/%FFx", "/\uFFFDx", "/%FFx", "\uFFFDx", "", false},
      {"https://example.com/.", "/.", "/.", ".", "", true},
      {"https://example.com/..", "/..", "/..", "..", "", true},
      {"https://example.com/../path", "/../path", "/../path", "path", "", false},
      {"scheme:path", "path", "path", "path", "", false},
  };
  for (const auto& c : cases) {
    const Url url = mustParse(c.input);
    EXPECT_EQ(url.path(), c.path) << c.input;
    EXPECT_EQ(url.pathEncoded(), c.encoded) << c.input;
    EXPECT_EQ(url.lastPathComponent(), c.last) << c.input;
    EXPECT_EQ(url.pathExtension(), c.extension) << c.input;
    EXPECT_EQ(url.hasDirectoryPath(), c.directory) << c.input;
  }
}

// MARK: Resolution

struct ResolveCase {
  const char* base;
  const char* reference;
  const char* absolute;  // nullptr: no URL
};

TEST(UrlResolve, ReferencesAgainstBase) {
  const char* rfc = "http://a/b/c/d;p?q";
  const ResolveCase cases[] = {
      {rfc, "g", "http://a/b/c/g"},
      {rfc, "./g", "http://a/b/c/g"},
      {rfc, "g/", "http://a/b/c/g/"},
      {rfc, "/g", "http://a/g"},
      {rfc, "//g", "http://g"},
      {rfc, "?y", "http://a/b/c/d;p?y"},
      {rfc, "?", "http://a/b/c/d;p?"},
      {rfc, "g?y", "http://a/b/c/g?y"},
      {rfc, "#s", "http://a/b/c/d;p?q#s"},
      {rfc, "g#s", "http://a/b/c/g#s"},
      {rfc, ";x", "http://a/b/c/;x"},
      {rfc, ".", "http://a/b/c/"},
      {rfc, "./", "http://a/b/c/"},
      {rfc, "..", "http://a/b/"},
      {rfc, "../g", "http://a/b/g"},
      {rfc, "../..", "http://a/"},
      {rfc, "../../g", "http://a/g"},
      {rfc, "../../../g", "http://a/g"},
      {rfc, "/../g", "http://a/g"},
      {rfc, "/./g", "http://a/g"},
      {rfc, "g.", "http://a/b/c/g."},
      {rfc, "..g", "http://a/b/c/..g"},
      {rfc, "./../g", "http://a/b/g"},
      {rfc, "g/./h", "http://a/b/c/g/h"},
      {rfc, "g;x=1/../y", "http://a/b/c/y"},
      {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
      {rfc, "g#s/../x", "http://a/b/c/g#s/../x"},
      {rfc, "http:g", "http:g"},
      {rfc, "", nullptr},
      {rfc, " https://x/", nullptr},
      // A reference with an authority keeps its dot segments.
      {rfc, "//g/./x/../y", "http://g/./x/../y"},
      {"https://user:pass@base.example.com:8080/base/", "relative/path?query#fragment",
       "https://user:pass@base.example.com:8080/base/relative/path?query#fragment"},
      {"://home", "/path", "://home/path"},
      {"http://a", "g", "http://a/g"},
      {"http://a?q", "", nullptr},
      {"http://a?q", "#f", "http://a?q#f"},
      // Rootless bases: ".." never roots the path, and an emptied path is ".".
      {"x:a/b", "../c", "x:c"},
      {"x:a/b", "..", "x:."},
      {"x:abc", "g", "x:g"},
      {"x:a/b", "/g", "x:/g"},
      // The reference is encoded on its own, so a network-path host is not IDNA-converted.
      {"https://example.com/page", "//bücher.example/i.png", "https://b%C3%BCcher.example/i.png"},
      {"https://example.com/page", "https://bücher.example/i.png",
       "https://xn--bcher-kva.example/i.png"},
      {"https://example.com/dir/page", "a b|c.png", "https://example.com/dir/a%20b%7Cc.png"},
      {"https://example.com/dir/page", "x.png ", "https://example.com/dir/x.png%20"},
      {"http://user name:pass word@😂😂😂.com/pa th/p?qu ery#frag ment", "rela tive?q u",
       "http://user%20name:pass%20word@xn--g28haa.com/pa%20th/rela%20tive?q%20u"},
  };
  for (const auto& c : cases) {
    const Url base = mustParse(c.base);
    const auto url = Url::parse(c.reference, base);
    if (!c.absolute) {
      EXPECT_FALSE(url) << c.reference << " against " << c.base;
      continue;
    }
    ASSERT_TRUE(url) << c.reference << " against " << c.base;
    EXPECT_EQ(url->absoluteString(), c.absolute) << c.reference << " against " << c.base;
    EXPECT_EQ(url->absoluteURL().absoluteString(), c.absolute) << c.reference;
    EXPECT_EQ(url->absoluteURL().relativeString(), c.absolute) << c.reference;
  }
}

TEST(UrlResolve, ComponentsComeFromTheResolvedUrl) {
  const Url base = mustParse("https://example.com/path?baseQ=1#baseFrag");
  const Url fragment = mustParse("#frag", base);
  EXPECT_EQ(fragment.relativeString(), "#frag");
  EXPECT_EQ(fragment.query(), "baseQ=1");
  EXPECT_EQ(fragment.fragment(), "frag");
  EXPECT_EQ(fragment.path(), "/path");

  EXPECT_EQ(mustParse("?", base).query(), "");
  EXPECT_EQ(mustParse("?", base).fragment(), std::nullopt);
  EXPECT_EQ(mustParse("?#frag", base).fragment(), "frag");
  for (const char* reference : {"//other.com", "other"}) {
    const Url url = mustParse(reference, base);
    EXPECT_EQ(url.query(), std::nullopt) << reference;
    EXPECT_EQ(url.fragment(), std::nullopt) << reference;
  }

  const Url network = mustParse("//g", mustParse("http://a/b/c/d;p?q"));
  EXPECT_EQ(network.path(), "");
  EXPECT_EQ(network.host(), "g");
  EXPECT_EQ(network.scheme(), "http");

  const Url emptyScheme = mustParse("/path", mustParse("://home"));
  EXPECT_EQ(emptyScheme.scheme(), "");
  EXPECT_EQ(emptyScheme.host(), "home");

  const Url encoded = mustParse("rela tive?q u", mustParse("http://u:p@h:81/d/"));
  EXPECT_EQ(encoded.relativeString(), "rela%20tive?q%20u");
  EXPECT_EQ(encoded.user(), "u");
  EXPECT_EQ(encoded.port(), 81);
  EXPECT_EQ(encoded.path(), "/d/rela tive");

  // A reference with a scheme (even the empty one) drops the base.
  EXPECT_EQ(mustParse(":memory:", base).absoluteString(), ":memory:");
  EXPECT_EQ(mustParse("http:g", base).scheme(), "http");
  EXPECT_EQ(mustParse("http:g", base).host(), std::nullopt);
}

TEST(UrlResolve, IdnaMarkFollowsTheBaseButNotTheAbsoluteUrl) {
  const Url base = mustParse("https://bücher.example/dir/");
  const Url relative = mustParse("a.png", base);
  EXPECT_EQ(relative.absoluteString(), "https://xn--bcher-kva.example/dir/a.png");
  EXPECT_EQ(relative.host(), "b%C3%BCcher.example");
  EXPECT_EQ(relative.hostDecoded(), "xn--bcher-kva.example");
  EXPECT_EQ(relative.absoluteURL().host(), "xn--bcher-kva.example");
  // An absolute URL is its own absolute URL.
  EXPECT_EQ(base.absoluteURL().host(), "b%C3%BCcher.example");
}

TEST(UrlResolve, ChainedBases) {
  const Url root = mustParse("https://example.com/a/b/c");
  const Url middle = mustParse("d/e", root);
  const Url leaf = mustParse("../f?x", middle);
  EXPECT_EQ(leaf.absoluteString(), "https://example.com/a/b/f?x");
  EXPECT_EQ(leaf.host(), "example.com");
  EXPECT_EQ(leaf.relativeString(), "../f?x");
}

// MARK: Data

TEST(UrlData, BytesAreUtf8OrLatin1) {
  const auto latin1 = Url::fromData("https://example.com/caf\xE9");
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1->absoluteString(), "https://example.com/caf%C3%A9");
  EXPECT_EQ(latin1->path(), "/café");

  // Valid UTF-8 is not read as Latin-1 (which would give %C3%83%C2%A9).
  const auto utf8 = Url::fromData("https://example.com/caf\xC3\xA9");
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->absoluteString(), "https://example.com/caf%C3%A9");

  const Url base = mustParse("https://example.com/dir/");
  const auto relative = Url::fromData("caf\xE9", &base);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->absoluteString(), "https://example.com/dir/caf%C3%A9");
  EXPECT_EQ(relative->relativeString(), "caf%C3%A9");

  EXPECT_FALSE(Url::fromData(""));
  EXPECT_FALSE(Url::fromData("", &base));
  EXPECT_FALSE(Url::fromData("https://ex ample.com/"));
}

// MARK: File URLs and path editing

TEST(UrlFile, FileUrlsFromPaths) {
  struct Case {
    const char* path;
    bool directory;
    const char* absolute;
    const char* decodedPath;
  };
  const Case cases[] = {
      {"/tmp/a b", false, "file:///tmp/a%20b", "/tmp/a b"},
      {"/tmp/a b", true, "file:///tmp/a%20b/", "/tmp/a b"},
      {"/tmp/dir/", true, "file:///tmp/dir/", "/tmp/dir"},
      {"/", true, "file:///", "/"},
      // A file name's "%" is data, never an escape.
      {"/tmp/100%", false, "file:///tmp/100%25", "/tmp/100%"},
      {"/tmp/a%20b", false, "file:///tmp/a%2520b", "/tmp/a%20b"},
      {"/tmp/é#?[x].txt", false, "file:///tmp/%C3%A9%23%3F%5Bx%5D.txt", "/tmp/é#?[x].txt"},
      {"/tmp/a:b@c;d", false, "file:///tmp/a:b@c;d", "/tmp/a:b@c;d"},
  };
  for (const auto& c : cases) {
    const Url url = Url::fileURL(c.path, c.directory);
    EXPECT_EQ(url.absoluteString(), c.absolute) << c.path;
    EXPECT_EQ(url.path(), c.decodedPath) << c.path;
    EXPECT_TRUE(url.isFileURL()) << c.path;
    EXPECT_EQ(url.hasDirectoryPath(), c.directory) << c.path;
    EXPECT_EQ(url.host(), std::nullopt) << c.path;
    const auto again = Url::parse(url.absoluteString());
    ASSERT_TRUE(again) << c.path;
    EXPECT_EQ(again->path(), c.decodedPath) << c.path;
  }
  EXPECT_TRUE(mustParse("FILE:///x").isFileURL());
  EXPECT_FALSE(mustParse("https://x/").isFileURL());
}

// A file name that is not UTF-8 keeps its bytes on the way to the file system; only
// the shown path is repaired.
TEST(UrlFile, FileSystemPathKeepsTheBytes) {
  const Url url = Url::fileURL("/tmp/r\xE9sum\xE9.txt", false);
  EXPECT_EQ(url.absoluteString(), "file:///tmp/r%E9sum%E9.txt");
  EXPECT_EQ(url.fileSystemPath(), "/tmp/r\xE9sum\xE9.txt");
  EXPECT_EQ(url.path(), "/tmp/r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt");
  EXPECT_EQ(mustParse("file:///a%2Fb/c%00d/").fileSystemPath(), std::string("/a/b/c\0d", 8));
  EXPECT_EQ(Url::fileURL("/tmp/dir", true).fileSystemPath(), "/tmp/dir");
}

TEST(UrlFile, RelativePathsUseTheWorkingDirectory) {
  quelt::testing::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string cwd = std::filesystem::current_path().string();
  const Url url = Url::fileURL("sub dir/f.txt", false);
  std::filesystem::current_path(previous);
  EXPECT_EQ(url.path(), cwd + "/sub dir/f.txt");
  EXPECT_EQ(url.lastPathComponent(), "f.txt");
}

TEST(UrlFile, Appending) {
  struct Case {
    Url url;
    const char* component;
    bool directory;
    const char* absolute;
  };
  const Case cases[] = {
      {Url::fileURL("/a", true), "b c", false, "file:///a/b%20c"},
      {Url::fileURL("/a", false), "b c", false, "file:///a/b%20c"},
      {Url::fileURL("/a", false), "b/c", true, "file:///a/b/c/"},
      {Url::fileURL("/a", true), "/b", false, "file:///a/b"},
      {Url::fileURL("/a", false), "100%", false, "file:///a/100%25"},
      {Url::fileURL("/a", false), "d/", false, "file:///a/d/"},
      {Url::fileURL("/a", false), "", true, "file:///a/"},
      {Url::fileURL("/a", false), "", false, "file:///a"},
      {mustParse("https://example.com"), "x", false, "https://example.com/x"},
      {mustParse("https://x/a?q#f"), "b", false, "https://x/a/b?q#f"},
      {mustParse("x:a"), "b", false, "x:a/b"},
      {mustParse("?q"), "a:b", false, "a%3Ab?q"},
  };
  for (const auto& c : cases) {
    const Url appended = c.url.appending(c.component, c.directory);
    EXPECT_EQ(appended.absoluteString(), c.absolute) << c.component;
  }
  const Url appended = Url::fileURL("/a", true).appending("b.tar.gz", false);
  EXPECT_EQ(appended.lastPathComponent(), "b.tar.gz");
  EXPECT_EQ(appended.pathExtension(), "gz");

  // Editing keeps the base and the IDNA mark.
  const Url idna = mustParse("https://bücher.example/a").appending("b", false);
  EXPECT_EQ(idna.absoluteString(), "https://xn--bcher-kva.example/a/b");
  EXPECT_EQ(idna.host(), "b%C3%BCcher.example");
  const Url relative = mustParse("d", mustParse("https://e.com/c/")).appending("x y", false);
  EXPECT_EQ(relative.relativeString(), "d/x%20y");
  EXPECT_EQ(relative.absoluteString(), "https://e.com/c/d/x%20y");
}

TEST(UrlFile, DeletingLastPathComponent) {
  struct Case {
    Url url;
    const char* absolute;
  };
  const Case cases[] = {
      {mustParse("file:///a/b/c"), "file:///a/b/"},
      {mustParse("file:///a/b/"), "file:///a/"},
      {mustParse("file:///a"), "file:///"},
      {mustParse("file:///"), "file:///"},
      {mustParse("https://x/a/b?q"), "https://x/a/?q"},
      {mustParse("https://x/a/.."), "https://x/a/../../"},
      {mustParse("x:a"), "x:./"},
      {Url::fileURL("/tmp/a b/c", false), "file:///tmp/a%20b/"},
      {mustParse("x/y", mustParse("http://a/b/")), "http://a/b/x/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.url.deletingLastPathComponent().absoluteString(), c.absolute)
        << c.url.absoluteString();
  }
  EXPECT_EQ(Url::fileURL("/tmp/a b/c", false).deletingLastPathComponent().path(), "/tmp/a b");
}

// MARK: Equality

TEST(UrlEquality, TextAndBase) {
  EXPECT_EQ(mustParse("https://x/a b"), mustParse("https://x/a%20b"));
  EXPECT_NE(mustParse("https://x/"), mustParse("HTTPS://x/"));
  EXPECT_NE(mustParse("https://x/%7e"), mustParse("https://x/~"));
  const Url b1 = mustParse("https://one/");
  const Url b2 = mustParse("https://two/");
  EXPECT_EQ(mustParse("a", b1), mustParse("a", mustParse("https://one/")));
  EXPECT_NE(mustParse("a", b1), mustParse("a", b2));
  EXPECT_NE(mustParse("a", b1), mustParse("https://one/a"));
  const Url copy = b1;
  EXPECT_EQ(copy, b1);
}

// MARK: Corpus

// Page addresses of the HTML corpus: each parses, and its absolute string is stable.
TEST(UrlCorpus, PageUrlsParseIdempotently) {
  QUELT_NEEDS_CORPUS();
  std::ifstream index(*quelt::testing::corpusDir() + "/html/index.jsonl");
  ASSERT_TRUE(index);
  const std::regex field(R"re("url"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  std::string line;
  int seen = 0;
  while (std::getline(index, line)) {
    if (line.empty()) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, field)) << line;
    std::string text;
    const std::string raw = m[1];
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        ASSERT_NE(raw[i + 1], 'u') << "escaped code unit in " << raw;
        ++i;
      }
      text += raw[i];
    }
    const auto url = Url::parse(text);
    ASSERT_TRUE(url) << text;
    const auto again = Url::parse(url->absoluteString());
    ASSERT_TRUE(again) << url->absoluteString();
    EXPECT_EQ(again->absoluteString(), url->absoluteString()) << text;
    EXPECT_TRUE(url->host() && !url->host()->empty()) << text;
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
