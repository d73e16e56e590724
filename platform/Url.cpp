#include "platform/Url.h"

#include "platform/Text.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/alpha_chars.hpp>
#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/grammar/digit_chars.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/grammar/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/pct_encoded_rule.hpp>
#include <boost/url/rfc/sub_delim_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace quelt::platform {
namespace {

namespace urls = boost::urls;
namespace grammar = boost::urls::grammar;

// What each component allows besides "%HH" escapes (RFC 3986).
constexpr grammar::lut_chars kUserInfoSet = urls::unreserved_chars + urls::sub_delim_chars + ':';
constexpr grammar::lut_chars kHostSet = urls::unreserved_chars + urls::sub_delim_chars;
constexpr grammar::lut_chars kIpLiteralSet = kUserInfoSet;
constexpr const grammar::lut_chars& kZoneSet = urls::unreserved_chars;
constexpr grammar::lut_chars kPathSet = urls::pchars + '/';
constexpr grammar::lut_chars kQuerySet = kPathSet + '?';
constexpr grammar::lut_chars kSchemeSet = grammar::lut_chars(grammar::alnum_chars) + "+-.";

bool isAlpha(char c) {
  return grammar::alpha_chars(c);
}

template <class CharSet>
bool only(std::string_view s, const CharSet& set) {
  return grammar::find_if_not(s.begin(), s.end(), set) == s.end();
}

bool escapeAt(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && s[i] == '%' && grammar::hexdig_chars(s[i + 1]) &&
         grammar::hexdig_chars(s[i + 2]);
}

bool isValid(std::string_view s, const grammar::lut_chars& set) {
  return grammar::parse(s, urls::pct_encoded_rule(set)).has_value();
}

// Valid escapes survive so that encoding an already encoded text changes nothing; with
// keepEscapes off every "%" is data (file names, zone ids). Hex digits are upper case.
std::string encode(std::string_view s, const grammar::lut_chars& set, bool keepEscapes = true) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  std::size_t from = 0;
  for (std::size_t i = keepEscapes ? s.find('%') : s.size(); i < s.size(); i = s.find('%', i)) {
    if (!escapeAt(s, i)) {
      ++i;
      continue;
    }
    urls::encode(s.substr(from, i - from), set, {}, urls::string_token::append_to(out));
    out.append(s.substr(i, 3));
    from = i += 3;
  }
  urls::encode(s.substr(from), set, {}, urls::string_token::append_to(out));
  return out;
}

std::string percentDecode(std::string_view s) {
  auto pct = boost::urls::make_pct_string_view(s);
  // Stored components only hold valid escapes; a failure here means a broken invariant,
  // and the encoded text is the least surprising answer.
  if (!pct) return std::string(s);
  return text::repairedUtf8(pct->decode());
}

const icu::IDNA* idna() {
  static const icu::IDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::IDNA* made = icu::IDNA::createUTS46Instance(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                                         UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                         UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                                     status);
    if (U_FAILURE(status)) {
      delete made;
      return static_cast<icu::IDNA*>(nullptr);
    }
    return made;
  }();
  return instance;
}

std::optional<std::string> hostToAscii(std::string_view host) {
  const icu::IDNA* converter = idna();
  if (!converter || text::utf16Length(host) > 2048) return std::nullopt;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  converter->nameToASCII_UTF8(icu::StringPiece(host.data(), static_cast<std::int32_t>(host.size())),
                              sink, info, status);
  if (U_FAILURE(status) || info.hasErrors() || out.empty()) return std::nullopt;
  return out;
}

std::string hostToUnicode(std::string_view host) {
  const icu::IDNA* converter = idna();
  if (!converter) return std::string(host);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  converter->nameToUnicodeUTF8(
      icu::StringPiece(host.data(), static_cast<std::int32_t>(host.size())), sink, info, status);
  constexpr std::uint32_t kTolerated =
      UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.getErrors() & ~kTolerated) != 0) return std::string(host);
  return out;
}

bool isSpecialScheme(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (grammar::ci_is_equal(scheme, s)) return true;
  }
  return false;
}

struct Span {
  std::size_t begin = 0;
  std::size_t size = 0;
  bool present = false;
};

// Where each component sits in an encoded URL string. A host span excludes the brackets
// of an IP literal; the authority span excludes the leading "//".
struct Layout {
  Span scheme, authority, user, password, host, port, path, query, fragment;
  bool ipLiteral = false;
};

// The components of a URL as views, either into an encoded string or into parts being
// put together.
struct Pieces {
  std::optional<std::string_view> scheme;
  bool hasAuthority = false;
  std::optional<std::string_view> user, password;
  std::string_view host;
  bool ipLiteral = false;
  std::optional<std::string_view> port;
  std::string_view path;
  std::optional<std::string_view> query, fragment;
};

std::string_view viewOf(const std::string& s, const Span& span) {
  return std::string_view(s).substr(span.begin, span.size);
}

std::optional<std::string_view> optionalOf(const std::string& s, const Span& span) {
  if (!span.present) return std::nullopt;
  return viewOf(s, span);
}

Pieces piecesOf(const std::string& s, const Layout& l) {
  Pieces p;
  p.scheme = optionalOf(s, l.scheme);
  p.hasAuthority = l.authority.present;
  p.user = optionalOf(s, l.user);
  p.password = optionalOf(s, l.password);
  p.host = viewOf(s, l.host);
  p.ipLiteral = l.ipLiteral;
  p.port = optionalOf(s, l.port);
  p.path = viewOf(s, l.path);
  p.query = optionalOf(s, l.query);
  p.fragment = optionalOf(s, l.fragment);
  return p;
}

void compose(const Pieces& p, std::string& out, Layout& l) {
  out.clear();
  l = Layout{};
  auto put = [&out](std::string_view v, Span& span) {
    span = Span{out.size(), v.size(), true};
    out.append(v);
  };
  if (p.scheme) {
    put(*p.scheme, l.scheme);
    out += ':';
  }
  if (p.hasAuthority) {
    out += "//";
    const std::size_t begin = out.size();
    if (p.user) {
      put(*p.user, l.user);
      if (p.password) {
        out += ':';
        put(*p.password, l.password);
      }
      out += '@';
    }
    if (p.ipLiteral) {
      out += '[';
      put(p.host, l.host);
      out += ']';
      l.ipLiteral = true;
    } else {
      put(p.host, l.host);
    }
    if (p.port) {
      out += ':';
      put(*p.port, l.port);
    }
    l.authority = Span{begin, out.size() - begin, true};
  }
  put(p.path, l.path);
  if (p.query) {
    out += '?';
    put(*p.query, l.query);
  }
  if (p.fragment) {
    out += '#';
    put(*p.fragment, l.fragment);
  }
}

// Splitting stays ours: it runs on the text before encoding, which no RFC 3986 parser
// takes, and even the encoded text differs from what boost::urls::parse_uri_reference
// reads: the password starts after the last ":" of the userinfo (Boost: the first), ":"
// alone is an empty scheme, a relative path may hold ":" in its first segment ("1a:b"),
// and an IP literal is any text of its characters with an optional "%25" zone (Boost
// takes only IPv6 and IPvFuture, without zones).
//
// Splits an authority into userinfo, host and port; false when text follows the "]" of an
// IP literal other than a port.
bool splitAuthority(std::string_view authority, Pieces& p) {
  std::string_view hostPort = authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    if (const std::size_t colon = userInfo.rfind(':'); colon != std::string_view::npos) {
      p.user = userInfo.substr(0, colon);
      p.password = userInfo.substr(colon + 1);
    } else {
      p.user = userInfo;
    }
    hostPort = authority.substr(at + 1);
  }
  if (!hostPort.empty() && hostPort.front() == '[') {
    if (const std::size_t close = hostPort.find(']'); close != std::string_view::npos) {
      p.ipLiteral = true;
      p.host = hostPort.substr(1, close - 1);
      const std::string_view rest = hostPort.substr(close + 1);
      if (rest.empty()) return true;
      if (rest.front() != ':') return false;
      p.port = rest.substr(1);
      return true;
    }
  }
  const std::size_t colon = hostPort.find(':');
  p.host = hostPort.substr(0, colon);
  if (colon != std::string_view::npos) p.port = hostPort.substr(colon + 1);
  return true;
}

Pieces split(std::string_view text, bool& ok) {
  ok = true;
  Pieces p;
  std::size_t i = 0;
  if (isAlpha(text.front())) {
    std::size_t j = 1;
    while (j < text.size() && kSchemeSet(text[j])) ++j;
    if (j < text.size() && text[j] == ':') {
      p.scheme = text.substr(0, j);
      i = j + 1;
    }
  } else if (text.front() == ':') {
    p.scheme = text.substr(0, 0);
    i = 1;
  }
  if (text.substr(i).starts_with("//")) {
    p.hasAuthority = true;
    const std::size_t begin = i + 2;
    const std::size_t end = std::min(text.find_first_of("/?#", begin), text.size());
    if (!splitAuthority(text.substr(begin, end - begin), p)) ok = false;
    i = end;
  }
  const std::size_t pathEnd = std::min(text.find_first_of("?#", i), text.size());
  p.path = text.substr(i, pathEnd - i);
  i = pathEnd;
  if (i < text.size() && text[i] == '?') {
    const std::size_t end = std::min(text.find('#', i + 1), text.size());
    p.query = text.substr(i + 1, end - i - 1);
    i = end;
  }
  if (i < text.size() && text[i] == '#') p.fragment = text.substr(i + 1);
  return p;
}

// RFC 3986 section 5.2.4 for a path that starts with "/".
std::string removeDotSegmentsAbsolute(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto dropLastSegment = [&out] {
    const std::size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const std::size_t next = std::min(in.find('/', in.front() == '/' ? 1 : 0), in.size());
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// A rootless path is worked on as if rooted, so ".." never turns it absolute, and one that
// empties becomes ".".
std::string removeDotSegments(std::string_view path) {
  if (path.starts_with('/')) return removeDotSegmentsAbsolute(path);
  std::string rooted;
  rooted.reserve(path.size() + 1);
  rooted += '/';
  rooted += path;
  std::string out = removeDotSegmentsAbsolute(rooted);
  out.erase(0, 1);
  if (out.empty()) out = ".";
  return out;
}

struct Data {
  std::string relative;
  Layout rel;
  // Only filled for a URL with a base.
  std::string absolute;
  Layout abs;
  std::shared_ptr<const Data> base;
  bool idnaHost = false;

  [[nodiscard]] const std::string& absString() const { return base ? absolute : relative; }
  [[nodiscard]] const Layout& absLayout() const { return base ? abs : rel; }
};

// Encodes what fails its check and recomposes; false when the text cannot become a URL.
bool parseText(std::string_view text, Data& d) {
  if (text.empty()) return false;
  bool ok = false;
  Pieces p = split(text, ok);
  if (!ok) return false;

  std::string user, password, host, path, query, fragment;
  auto fix = [](std::optional<std::string_view>& part, std::string& holder,
                const grammar::lut_chars& set) {
    if (part && !isValid(*part, set)) {
      holder = encode(*part, set);
      part = holder;
    }
  };
  fix(p.user, user, kUserInfoSet);
  fix(p.password, password, kUserInfoSet);
  fix(p.query, query, kQuerySet);
  fix(p.fragment, fragment, kQuerySet);

  if (!isValid(p.path, kPathSet)) {
    // Encoded, such a segment would read as a scheme the next time round.
    if (!p.scheme && !p.hasAuthority &&
        p.path.substr(0, p.path.find('/')).find(':') != std::string_view::npos) {
      return false;
    }
    path = encode(p.path, kPathSet);
    p.path = path;
  }

  if (p.port) {
    if (!only(*p.port, grammar::digit_chars)) return false;
  }

  if (p.hasAuthority) {
    if (p.ipLiteral) {
      const std::size_t zoneStart = std::min(p.host.find('%'), p.host.size());
      const std::string_view address = p.host.substr(0, zoneStart);
      const std::string_view zone = p.host.substr(zoneStart);
      // Any text of these characters is taken, as the platform does, not only IPv6.
      if (!only(address, kIpLiteralSet)) return false;
      if (!zone.empty() && !(zone.starts_with("%25") && isValid(zone.substr(3), kZoneSet))) {
        host = std::string(address) + encode(zone, kZoneSet, false);
        p.host = host;
      }
    } else if (!isValid(p.host, kHostSet)) {
      if (p.scheme && isSpecialScheme(*p.scheme)) {
        for (char c : p.host) {
          if (static_cast<unsigned char>(c) < 0x80 && !kHostSet(c)) return false;
        }
        auto ascii = hostToAscii(p.host);
        if (!ascii) return false;
        host = std::move(*ascii);
        d.idnaHost = true;
      } else {
        if (p.host.find_first_of("[]") != std::string_view::npos) return false;
        host = encode(p.host, kPathSet);
      }
      p.host = host;
    }
  }

  compose(p, d.relative, d.rel);
  return true;
}

// Builds the absolute string of a URL without scheme from its base. Not url::resolve:
// that normalises the path as it goes (escapes of unreserved characters decoded, "%41"
// becoming "A"; dot segments removed from the base path of a "#s" or "?y" reference and
// from a network-path reference), and rootless paths come out otherwise ("scheme:.."
// where the platform gives "scheme:.").
void resolve(Data& d) {
  const Data& base = *d.base;
  const Pieces r = piecesOf(d.relative, d.rel);
  const Pieces b = piecesOf(base.absString(), base.absLayout());
  Pieces t;
  t.scheme = b.scheme;
  std::string merged;
  if (r.hasAuthority) {
    t.hasAuthority = true;
    t.user = r.user;
    t.password = r.password;
    t.host = r.host;
    t.ipLiteral = r.ipLiteral;
    t.port = r.port;
    t.path = r.path;
    t.query = r.query;
  } else {
    t.hasAuthority = b.hasAuthority;
    t.user = b.user;
    t.password = b.password;
    t.host = b.host;
    t.ipLiteral = b.ipLiteral;
    t.port = b.port;
    if (r.path.empty()) {
      t.path = b.path;
      t.query = r.query ? r.query : b.query;
    } else {
      if (r.path.front() == '/') {
        merged = removeDotSegments(r.path);
      } else if (b.hasAuthority && b.path.empty()) {
        merged = removeDotSegments("/" + std::string(r.path));
      } else {
        const std::size_t slash = b.path.rfind('/');
        merged =
            slash == std::string_view::npos
                ? removeDotSegments(r.path)
                : removeDotSegments(std::string(b.path.substr(0, slash + 1)) + std::string(r.path));
      }
      t.path = merged;
      t.query = r.query;
    }
  }
  t.fragment = r.fragment;
  compose(t, d.absolute, d.abs);
}

// A new URL with the same base and host mark and another path.
Data withPath(const Data& from, std::string_view path) {
  Pieces p = piecesOf(from.relative, from.rel);
  p.path = path;
  Data d;
  d.idnaHost = from.idnaHost;
  d.base = from.base;
  compose(p, d.relative, d.rel);
  if (d.base) resolve(d);
  return d;
}

std::optional<std::string> hostOf(const Data& d, bool percentEncoded) {
  const std::string& s = d.absString();
  const Layout& l = d.absLayout();
  if (!l.authority.present || l.authority.size == 0) return std::nullopt;
  const std::string_view host = viewOf(s, l.host);
  if (!percentEncoded) return percentDecode(host);
  if (d.idnaHost) return encode(hostToUnicode(host), kHostSet);
  return std::string(host);
}

}  // namespace

struct Url::Impl : Data {
  explicit Impl(Data&& d) : Data(std::move(d)) {}
};

Url::Url(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
Url::Url(const Url&) = default;
Url& Url::operator=(const Url&) = default;
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

std::optional<Url> Url::parse(std::string_view text) {
  Data d;
  if (!parseText(text, d)) return std::nullopt;
  return Url(std::make_shared<const Impl>(std::move(d)));
}

std::optional<Url> Url::parse(std::string_view text, const Url& base) {
  Data d;
  if (!parseText(text, d)) return std::nullopt;
  if (!d.rel.scheme.present) {
    d.base = base.impl_;
    resolve(d);
  }
  return Url(std::make_shared<const Impl>(std::move(d)));
}

std::optional<Url> Url::fromData(std::string_view bytes, const Url* base) {
  if (bytes.empty()) return std::nullopt;
  std::string utf8;
  if (text::isValidUtf8(bytes)) {
    utf8 = bytes;
  } else {
    // Not UTF-8: read as Latin-1, each byte its own code point.
    utf8.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) text::appendUtf8(utf8, b);
  }
  return base ? parse(utf8, *base) : parse(utf8);
}

Url Url::fileURL(std::string_view path, bool isDirectory) {
  std::string absolute;
  if (path.starts_with('/')) {
    absolute = path;
  } else {
    std::error_code ec;
    absolute = std::filesystem::current_path(ec).string();
    if (ec || absolute.empty()) absolute = "/";
    if (!absolute.ends_with('/')) absolute += '/';
    absolute += path;
  }
  // A file name is data: its "%" is never an escape.
  std::string encoded = encode(absolute, kPathSet, false);
  if (isDirectory && !encoded.ends_with('/')) encoded += '/';
  Pieces p;
  p.scheme = "file";
  p.hasAuthority = true;
  p.path = encoded;
  Data d;
  compose(p, d.relative, d.rel);
  return Url(std::make_shared<const Impl>(std::move(d)));
}

const std::string& Url::absoluteString() const {
  return impl_->absString();
}

const std::string& Url::relativeString() const {
  return impl_->relative;
}

Url Url::absoluteURL() const {
  if (!impl_->base) return *this;
  if (auto again = parse(impl_->absolute)) return *again;
  // Only a path that resolution left starting with "//" reads differently when parsed
  // again; keep the resolved components as they are.
  Data d;
  d.relative = impl_->absolute;
  d.rel = impl_->abs;
  return Url(std::make_shared<const Impl>(std::move(d)));
}

std::optional<std::string> Url::scheme() const {
  const auto s = optionalOf(impl_->absString(), impl_->absLayout().scheme);
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::optional<std::string> Url::host() const {
  const Data* d = impl_.get();
  // A relative URL without an authority shows its base's host, IDNA mark included.
  while (d->base && !d->rel.authority.present) d = d->base.get();
  return hostOf(*d, true);
}

std::optional<std::string> Url::hostDecoded() const {
  return hostOf(*impl_, false);
}

std::optional<std::uint16_t> Url::port() const {
  const auto digits = optionalOf(impl_->absString(), impl_->absLayout().port);
  if (!digits || digits->empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : *digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> Url::user() const {
  const auto s = optionalOf(impl_->absString(), impl_->absLayout().user);
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::optional<std::string> Url::query() const {
  const auto s = optionalOf(impl_->absString(), impl_->absLayout().query);
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::optional<std::string> Url::fragment() const {
  const auto s = optionalOf(impl_->absString(), impl_->absLayout().fragment);
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::string Url::path() const {
  std::string_view encoded = viewOf(impl_->absString(), impl_->absLayout().path);
  // Trimmed before decoding: an encoded "%2F" is part of a name, not a separator.
  if (encoded.size() > 1 && encoded.back() == '/') encoded.remove_suffix(1);
  return percentDecode(encoded);
}

std::string Url::fileSystemPath() const {
  std::string_view encoded = viewOf(impl_->absString(), impl_->absLayout().path);
  if (encoded.size() > 1 && encoded.back() == '/') encoded.remove_suffix(1);
  auto pct = boost::urls::make_pct_string_view(encoded);
  if (!pct) return std::string(encoded);
  return pct->decode();
}

std::string Url::pathEncoded() const {
  return std::string(viewOf(impl_->absString(), impl_->absLayout().path));
}

std::string Url::lastPathComponent() const {
  const std::string p = path();
  if (p.empty() || p == "/") return p;
  return p.substr(p.rfind('/') + 1);
}

std::string Url::pathExtension() const {
  const std::string last = lastPathComponent();
  const std::size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return "";
  return last.substr(dot + 1);
}

bool Url::hasDirectoryPath() const {
  const std::string_view p = viewOf(impl_->absString(), impl_->absLayout().path);
  if (p.empty()) return false;
  if (p.back() == '/') return true;
  const std::string_view last = p.substr(p.rfind('/') + 1);
  return last == "." || last == "..";
}

bool Url::isFileURL() const {
  const auto s = optionalOf(impl_->absString(), impl_->absLayout().scheme);
  return s && grammar::ci_is_equal(*s, std::string_view("file"));
}

Url Url::appending(std::string_view component, bool isDirectory) const {
  if (component.empty() && !isDirectory) return *this;
  const Data& d = *impl_;
  std::string path(viewOf(d.relative, d.rel.path));
  std::string added = encode(component, kPathSet, false);
  if (path.empty() && !d.rel.scheme.present && !d.rel.authority.present) {
    // The first segment of a bare relative path must not read as a scheme.
    const std::size_t end = std::min(added.find('/'), added.size());
    std::string first;
    for (std::size_t i = 0; i < end; ++i) {
      if (added[i] == ':') {
        first += "%3A";
      } else {
        first += added[i];
      }
    }
    added.replace(0, end, first);
  }
  const bool separator = path.empty() ? d.rel.authority.present : path.back() != '/';
  if (separator) {
    path += '/';
  }
  if (added.starts_with('/') && path.ends_with('/')) added.erase(0, 1);
  path += added;
  if (isDirectory && !path.ends_with('/')) path += '/';
  return Url(std::make_shared<const Impl>(withPath(d, path)));
}

Url Url::deletingLastPathComponent() const {
  const Data& d = *impl_;
  std::string_view path = viewOf(d.relative, d.rel.path);
  if (path.empty() || path == "/") return *this;
  std::string_view trimmed = path;
  if (trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  std::string parent;
  if (last == "." || last == "..") {
    // Cutting a dot segment would not reach the parent; stepping up does.
    parent = std::string(trimmed) + "/../";
  } else if (slash == std::string_view::npos) {
    parent = "./";
  } else {
    parent = std::string(trimmed.substr(0, slash + 1));
  }
  return Url(std::make_shared<const Impl>(withPath(d, parent)));
}

bool Url::operator==(const Url& other) const {
  const Data* a = impl_.get();
  const Data* b = other.impl_.get();
  while (a && b) {
    if (a == b) return true;
    if (a->relative != b->relative) return false;
    a = a->base.get();
    b = b->base.get();
  }
  return a == b;
}

}  // namespace quelt::platform
