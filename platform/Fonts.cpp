#include "platform/Fonts.h"

#include <fontconfig/fontconfig.h>

namespace quelt::platform {

void registerProcessFonts(const std::vector<Url>& files) {
  if (files.empty()) return;
  // The current configuration is the one every later font lookup of this process uses
  // (GTK's and Pango's included), so the files are found by family name afterwards.
  FcConfig* config = FcConfigGetCurrent();
  if (!config) return;
  for (const Url& url : files) {
    if (!url.isFileURL()) continue;
    FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(url.fileSystemPath().c_str()));
  }
}

}  // namespace quelt::platform
