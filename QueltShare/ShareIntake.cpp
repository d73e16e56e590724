// The intake: shared attachments become pending items, and the pending items become
// the summary card and the problem text.
#include <sys/stat.h>

#include "QueltShare/ShareViewController.h"
#include "QueltShared/handoff/Handoff.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace quelt {
namespace {

using platform::ItemProvider;
using platform::LoadResult;
using platform::Url;
namespace uti = platform::uti;

// Only A to Z change, so the result does not depend on the locale, and the bytes of multi-byte
// UTF-8 characters pass through untouched.
std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The scheme is compared in lower case, so HTTPS counts as https; a URL without a scheme is not a
// web address.
bool isWebScheme(const Url& url) {
  auto scheme = url.scheme();
  if (!scheme) return false;
  std::string lower = lowerAscii(*scheme);
  return lower == "http" || lower == "https";
}

// A loaded value as a URL: a URL as it is, bytes as a URL's data representation,
// a text parsed; anything else, an error or nothing gives nullopt.
std::optional<Url> urlOf(const LoadResult& loaded) {
  if (!loaded.value) return std::nullopt;
  if (auto* url = std::get_if<Url>(&*loaded.value)) return *url;
  if (auto* bytes = std::get_if<platform::Bytes>(&*loaded.value)) {
    return Url::fromData(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  if (auto* text = std::get_if<std::string>(&*loaded.value)) return Url::parse(*text);
  return std::nullopt;
}

bool containsWhiteSpace(const std::string& text) {
  std::u16string units = text::toUtf16(text);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // A high surrogate is joined with the unit after it, so the test sees one whole character. In
    // hexadecimal, the units D83D DE00 give 10000 + F400 (3D shifted left by ten bits) + 200 =
    // 1F600. The extra increment skips the second unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    if (text::isWhiteSpace(c)) return true;
  }
  return false;
}

// The attachment-reading steps, tried in order until one gives an item.
class Reader : public std::enable_shared_from_this<Reader> {
 public:
  Reader(std::shared_ptr<ItemProvider> provider, std::optional<std::string> title,
         std::function<void(std::optional<Pending>)> done)
      : provider_(std::move(provider)), title_(std::move(title)), done_(std::move(done)) {}

  // A step that yields nothing usable calls next, which runs the step with the following number;
  // the picture step is the exception and ends the reading. The callbacks hold self, and that
  // keeps the reader alive while a load is pending, since readAttachment keeps no reference. The
  // order decides what an attachment becomes: one offering both a web address and a picture
  // becomes a link if the address loads.
  void step(int n) {
    auto self = shared_from_this();
    auto next = [self, n] { self->step(n + 1); };
    switch (n) {
      case 1:  // a web address
        if (!provider_->hasItemConformingToTypeIdentifier(uti::url)) return next();
        return provider_->loadItem(uti::url, [self, next](LoadResult r) {
          auto url = urlOf(r);
          // A file URL offered under the plain URL type is passed over here; step 3 loads the same
          // type again and takes it, after the explicit file type has had its turn.
          if (url && !url->isFileURL() && isWebScheme(*url)) {
            return self->finish(Pending{Pending::Link{*url, self->title_.value_or("")}});
          }
          next();
        });
      case 2:  // a file, offered as a file URL
        if (!provider_->hasItemConformingToTypeIdentifier(uti::fileURL)) return next();
        return provider_->loadItem(uti::fileURL, [self, next](LoadResult r) {
          if (auto url = urlOf(r)) return self->finish(Pending{Pending::File{*url}});
          next();
        });
      case 3:  // a file, offered as a plain URL
        if (!provider_->hasItemConformingToTypeIdentifier(uti::url)) return next();
        return provider_->loadItem(uti::url, [self, next](LoadResult r) {
          auto url = urlOf(r);
          if (url && url->isFileURL()) return self->finish(Pending{Pending::File{*url}});
          next();
        });
      case 4:  // text, which may be one web address
        if (!provider_->hasItemConformingToTypeIdentifier(uti::plainText)) return next();
        return provider_->loadItem(uti::plainText, [self, next](LoadResult r) {
          if (!r.error && r.value) {
            // A spooled text is large by its nature: no single web address.
            if (auto* spool = std::get_if<std::shared_ptr<const platform::Spool>>(&*r.value)) {
              // The head stands in as the text while the spool carries the whole, so bytes()
              // reports the spool's size. A null spool is no std::string either and therefore goes
              // on to the next step.
              if (*spool) return self->finish(Pending{Pending::Text{(*spool)->head, *spool}});
            }
          }
          const std::string* text =
              r.error || !r.value ? nullptr : std::get_if<std::string>(&*r.value);
          if (!text || text->empty()) return next();
          std::string trimmed = text::trimmed(*text);
          auto url = Url::parse(trimmed);
          // Trimming lets an address with a trailing newline count as a link, while an address
          // inside a sentence still has white space in it and stays text.
          if (url && isWebScheme(*url) && url->host() && !containsWhiteSpace(trimmed)) {
            return self->finish(Pending{Pending::Link{*url, self->title_.value_or("")}});
          }
          // The text is kept as it was shared, outer white space included; the trimmed copy served
          // only the address test.
          self->finish(Pending{Pending::Text{*text, nullptr}});
        });
      case 5:  // a picture, as PNG bytes
        if (!provider_->hasItemConformingToTypeIdentifier(uti::image)) return next();
        return provider_->loadDataRepresentation(
            uti::png, [self](std::optional<platform::Bytes> bytes, std::optional<platform::Error>) {
              // This is the last kind tried, so a failed load ends the reading with nothing
              // instead of calling next.
              if (!bytes) return self->finish(std::nullopt);
              std::string name = self->provider_->suggestedName.value_or("Image") + ".png";
              self->finish(Pending{Pending::Data{std::move(*bytes), std::move(name)}});
            });
      default:
        return finish(std::nullopt);
    }
  }

 private:
  void finish(std::optional<Pending> item) {
    auto done = std::move(done_);
    if (done) done(std::move(item));
  }

  std::shared_ptr<ItemProvider> provider_;
  std::optional<std::string> title_;
  std::function<void(std::optional<Pending>)> done_;
};

struct Attachment {
  std::shared_ptr<ItemProvider> provider;
  std::optional<std::string> title;
};

// Reads the attachments strictly one after another.
void readFrom(std::shared_ptr<std::vector<Attachment>> attachments, std::size_t index,
              std::shared_ptr<std::vector<Pending>> collected,
              std::function<void(std::vector<Pending>)> done) {
  // An empty attachment list gets here on the first call, so done then runs before collectPending
  // has returned.
  if (index >= attachments->size()) return done(std::move(*collected));
  const Attachment& a = (*attachments)[index];
  // The next read starts only inside this callback, which keeps the collected items in attachment
  // order. The lambda shares ownership of both lists, so they outlive the load, and it passes done
  // along to the end.
  readAttachment(
      a.provider, a.title,
      [attachments, index, collected, done = std::move(done)](std::optional<Pending> item) mutable {
        // An attachment that gave nothing leaves no gap, so an item's position here can differ
        // from its attachment's position.
        if (item) collected->push_back(std::move(*item));
        readFrom(attachments, index + 1, collected, std::move(done));
      });
}

// A file whose size cannot be read counts as 0, so the summary card can still be built.
std::int64_t sizeOnDisk(const Url& url) {
  auto size = platform::files::size(url.fileSystemPath());
  return size ? *size : 0;
}

}  // namespace

bool isFileLike(const Pending& item) {
  if (auto* text = std::get_if<Pending::Text>(&item.value)) {
    // A text of 65536 bytes is still sent inline; 65537 bytes make it file-like.
    // ShareViewController plans and stages payloads by this same test.
    return text->bytes() > static_cast<std::int64_t>(largeTextBytes);
  }
  return std::holds_alternative<Pending::File>(item.value) ||
         std::holds_alternative<Pending::Data>(item.value);
}

std::int64_t fileCount(const std::vector<Pending>& pending) {
  std::int64_t n = 0;
  for (const Pending& p : pending) n += isFileLike(p) ? 1 : 0;
  return n;
}

ShareSummary placeholderSummary() {
  return ShareSummary("ellipsis", "Reading what you shared\u2026", "");
}

std::optional<std::string> problemText(const std::vector<Pending>& pending) {
  // Exactly maxFiles items still pass. The number in the sentence is written out, so it has to
  // change together with Handoff::maxFiles.
  if (fileCount(pending) > Handoff::maxFiles) return "A forward can carry up to 5 files.";
  return std::nullopt;
}

ShareSummary summary(const std::vector<Pending>& pending,
                     const std::optional<DeviceSnapshot>& snapshot) {
  const std::int64_t n = fileCount(pending);
  // The flag and the count treat a large text differently: fileCount includes it, but it clears
  // onlyFiles and is not taken as firstFile.
  bool onlyFiles = true;
  const Pending* firstFile = nullptr;
  for (const Pending& p : pending) {
    bool fileOrData = std::holds_alternative<Pending::File>(p.value) ||
                      std::holds_alternative<Pending::Data>(p.value);
    if (!fileOrData) onlyFiles = false;
    if (fileOrData && !firstFile) firstFile = &p;
  }
  const std::string limit = Handoff::megabytes(Handoff::fileLimit(snapshot));

  if (n >= 2) {
    return ShareSummary("doc.on.doc", std::to_string(n) + " files",
                        onlyFiles ? "Up to " + limit + " each" : "With a message");
  }
  // One file beside links or texts names the card wherever it stands in the list. If the single
  // file-like item is a large text, firstFile is null and the first item is described further down
  // instead.
  if (n == 1 && !onlyFiles && firstFile) {
    if (auto* file = std::get_if<Pending::File>(&firstFile->value)) {
      return ShareSummary("doc", file->url.lastPathComponent(),
                          Handoff::size(sizeOnDisk(file->url)) + " \u00B7 With a message");
    }
    const auto& data = std::get<Pending::Data>(firstFile->value);
    return ShareSummary("photo", data.name, "With a message");
  }
  if (pending.empty()) {
    return ShareSummary("exclamationmark.triangle", "Nothing quelt can send",
                        "Links, text and files up to " + limit);
  }
  // From here on the first item stands for the whole list: a link followed by a short text shows
  // as the link alone.
  const Pending& first = pending.front();
  if (auto* link = std::get_if<Pending::Link>(&first.value)) {
    return ShareSummary("link", link->title.empty() ? link->url.absoluteString() : link->title,
                        link->url.host().value_or(""));
  }
  if (auto* t = std::get_if<Pending::Text>(&first.value)) {
    // For a spooled text the prefix is cut from the head, while the size test below uses the full
    // length.
    return ShareSummary("text.alignleft", text::prefix(t->text, 140),
                        t->bytes() <= static_cast<std::int64_t>(largeTextBytes)
                            ? "Text"
                            : "Large text \u00B7 Sends as a text file");
  }
  if (auto* file = std::get_if<Pending::File>(&first.value)) {
    return ShareSummary("doc", file->url.lastPathComponent(), Handoff::size(sizeOnDisk(file->url)));
  }
  const auto& data = std::get<Pending::Data>(first.value);
  return ShareSummary("photo", data.name,
                      Handoff::size(static_cast<std::int64_t>(data.bytes.size())));
}

void readAttachment(std::shared_ptr<ItemProvider> provider, std::optional<std::string> title,
                    std::function<void(std::optional<Pending>)> done) {
  // The reader must be owned by a shared_ptr before step runs, because shared_from_this throws
  // std::bad_weak_ptr otherwise.
  std::make_shared<Reader>(std::move(provider), std::move(title), std::move(done))->step(1);
}

void collectPending(std::shared_ptr<platform::ExtensionContext> context,
                    std::function<void(std::vector<Pending>)> done) {
  auto attachments = std::make_shared<std::vector<Attachment>>();
  bool foreign = false;
  if (context) {
    for (const platform::InputItem& input : context->inputItems) {
      const auto* item = std::get_if<platform::ExtensionItem>(&input);
      if (!item) {
        foreign = true;
        break;
      }
      // The content text wins over the title, and all attachments of one item share the result.
      // Reader uses it for links only.
      std::optional<std::string> title =
          item->attributedContentText ? item->attributedContentText : item->attributedTitle;
      if (!item->attachments) continue;
      for (const auto& provider : *item->attachments) attachments->push_back({provider, title});
    }
  }
  // One foreign item also drops the attachments gathered before it, so a share is not sent in
  // part.
  if (foreign) attachments->clear();
  readFrom(attachments, 0, std::make_shared<std::vector<Pending>>(), std::move(done));
}

}  // namespace quelt
