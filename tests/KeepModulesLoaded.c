/* Preloaded (LD_PRELOAD) into the sanitizer runs of the test programs that draw, and so
 * into every process they start: dlclose leaves the module mapped until the process ends.
 *
 * Opening the display under Xvfb, GDK loads the system's GL driver through EGL, unloads
 * it, and loads it again through GLX. Memory the driver keeps in its own globals would
 * then look leaked, from a module LeakSanitizer can no longer name, so no suppression
 * could match it. With every module kept, such memory stays reachable, and a real leak
 * in a library is reported with the library's name. */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
