// Memory that GTK, WebKitGTK and the libraries under them keep for the life
// of the process (caches, type registrations, the JavaScript VM) is not ours
// to free; a sanitizer run of the driver reports only what our code leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk\n"
         "leak:libwebkit2gtk\n"
         "leak:libgtk-3\n"
         "leak:libgdk-3\n"
         "leak:libgdk_pixbuf\n"
         "leak:libglib-2.0\n"
         "leak:libgobject-2.0\n"
         "leak:libgio-2.0\n"
         "leak:libfontconfig\n"
         "leak:libpango\n"
         "leak:libcairo\n"
         "leak:libharfbuzz\n"
         "leak:libatk\n"
         "leak:libX11\n"
         "leak:libEGL\n"
         "leak:libGLX\n"
         "leak:libsoup\n";
}
