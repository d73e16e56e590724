/*
 * Wraps GLib's option parser so that options and words reach the program through callbacks. The
 * entry builders make the table; parse() runs it over a copy of the arguments, handing `data` to
 * each callback, and returns the first mistake or nullopt. A callback reports a bad value by
 * returning fail(), whose message becomes that mistake.
 */
#include "platform/CommandLine.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quelt::platform::commandLine {

// The filename flag hands the value over as raw bytes; without it GLib would convert it to UTF-8
// and refuse what does not convert.
GOptionEntry valued(const char* name, GOptionArgFunc callback, const char* description,
                    const char* valueName) {
  return {name,
          0,
          G_OPTION_FLAG_FILENAME,
          G_OPTION_ARG_CALLBACK,
          reinterpret_cast<gpointer>(callback),
          description,
          valueName};
}

GOptionEntry flag(const char* name, GOptionArgFunc callback, const char* description) {
  return {name,
          0,
          G_OPTION_FLAG_NO_ARG,
          G_OPTION_ARG_CALLBACK,
          reinterpret_cast<gpointer>(callback),
          description,
          nullptr};
}

GOptionEntry words(GOptionArgFunc callback) {
  return {G_OPTION_REMAINING,
          0,
          G_OPTION_FLAG_FILENAME,
          G_OPTION_ARG_CALLBACK,
          reinterpret_cast<gpointer>(callback),
          nullptr,
          nullptr};
}

gboolean fail(GError** error, const std::string& message) {
  g_set_error_literal(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, message.c_str());
  return FALSE;
}

namespace {

gboolean printVersion(const gchar*, const gchar*, gpointer, GError**) {
  std::fputs(versionLine(g_get_prgname(), QUELT_VERSION).c_str(), stdout);
  std::exit(0);
}

}  // namespace

std::optional<std::string> parse(int argc, char** argv, const std::vector<GOptionEntry>& entries,
                                 void* data, const Help& help, std::vector<std::string>* rest) {
  // The copy leaves the caller's entries alone while the version flag and the all-null entry that
  // ends the table are added.
  std::vector<GOptionEntry> table = entries;
  if (help.version) table.push_back(flag("version", printVersion, "Show the version and exit"));
  table.push_back({nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr});
  // This must come before parsing, since printVersion() reads the program name back.
  g_set_prgname(help.program);
  g_autoptr(GOptionContext) context = g_option_context_new(help.parameters);
  GOptionGroup* group = g_option_group_new(nullptr, nullptr, nullptr, data, nullptr);
  g_option_group_add_entries(group, table.data());
  g_option_context_set_main_group(context, group);
  g_option_context_set_summary(context, help.summary);
  g_option_context_set_description(context, help.footer);
  g_option_context_set_strict_posix(context, help.optionsBeforeWordsOnly);

  // GLib removes and frees the arguments it consumes, so it gets its own duplicates. The extra
  // zeroed slot is the terminating null.
  g_auto(GStrv) args = g_new0(gchar*, static_cast<gsize>(argc) + 1);
  for (int i = 0; i < argc; ++i) args[i] = g_strdup(argv[i]);
  // The help is written in the terminal's character set; nothing else the program does
  // depends on the locale, so it is set back afterwards.
  const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "");
  g_autoptr(GError) error = nullptr;
  const bool ok = g_option_context_parse_strv(context, &args, &error);
  std::setlocale(LC_CTYPE, ctype.c_str());

  std::optional<std::string> mistake;
  if (!ok) {
    mistake = error->message;
  } else {
    // GLib leaves the "--" that ends the options in place when a word after it starts
    // with "-"; it is no word of the program's.
    bool separator = false;
    // args[0] is the program's name and is skipped; an empty list starts at its terminator, so the
    // loop does not run.
    for (gchar** word = args[0] ? args + 1 : args; *word; ++word) {
      // Only the first "--" is dropped. When options must come before words, it has to be the very
      // first word left: "-- -x" gives "-x", but "run -- x" keeps all three.
      if (!separator && std::strcmp(*word, "--") == 0 &&
          (!help.optionsBeforeWordsOnly || word == args + 1)) {
        separator = true;
        continue;
      }
      if (help.optionsBeforeWordsOnly) separator = true;
      if (rest) {
        // With nowhere to put words, the first one left over is the mistake reported; later ones
        // do not replace it.
        rest->emplace_back(*word);
      } else if (!mistake) {
        mistake = std::string("unexpected argument ") + *word;
      }
    }
  }
  return mistake;
}

}  // namespace quelt::platform::commandLine
