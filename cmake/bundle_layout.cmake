# Where things sit in an application bundle and in a source checkout that
# builds one. The bundle target and the updater (through a generated
# header) both read these, so they cannot drift apart.
set(QUILLORA_BUNDLE_NAME "Quillora.app")
# The executable inside a bundle; the session launcher finds the runtime at
# ../../Resources/runtime from it.
set(QUILLORA_BUNDLE_EXECUTABLE_DIR "Contents/MacOS")
set(QUILLORA_BUNDLE_EXECUTABLE_NAME "quillora-desktop")
set(QUILLORA_BUNDLE_RUNTIME_DIR "Contents/Resources/runtime")
# Where a checkout's desktop build leaves the bundle, below the checkout.
set(QUILLORA_BUILT_BUNDLE_DIR "dist-desktop")
# The build tools a checkout's dependencies provide in node_modules/.bin:
# the web bundler and the desktop packager.
set(QUILLORA_WEB_BUNDLER_LAUNCHER "quillora-web-build")
set(QUILLORA_DESKTOP_PACKAGER_LAUNCHER "quillora-desktop-pack")
