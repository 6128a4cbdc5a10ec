#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent:
# when everything is present it only runs dpkg-query and exits.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config python3
  # the clang sanitizer and libFuzzer build (make fuzz, CI), linked by lld
  clang libclang-rt-14-dev lld
  # test and benchmark frameworks
  libgtest-dev libbenchmark-dev
  # engine libraries
  libspdlog-dev libfmt-dev zlib1g-dev libssl-dev
  libfreetype-dev libfontconfig-dev libpng-dev
  libturbojpeg0-dev libopenjp2-7-dev libjbig2dec0-dev
  # build-time data compiled into the library
  poppler-data fonts-liberation2
  # DOCX fixtures written at test time
  python3-docx
  # JSON reading in tests (qpdf --json) and later in the application
  nlohmann-json3-dev
  # the application's asynchronous runtime (standalone, header-only)
  libasio-dev
  # oracles and fixture tools used by the tests
  qpdf poppler-utils ghostscript fonts-urw-base35 t1utils
  # keys, certificates and PKCS#12 files made by the signature tests, and their CMS oracle
  openssl
  # signing with tokens and the system store: the time-stamp client, the real token and its
  # tool in tests (softhsm2, opensc's pkcs11-tool), the NSS database tools (certutil, pk12util)
  libcurl4-openssl-dev libnss3-dev softhsm2 opensc libnss3-tools
  # per-glyph positions (mutool trace) and a second renderer (mutool draw) for redaction
  mupdf-tools
  libjpeg-turbo-progs libopenjp2-tools libtiff-tools
  # real fonts cut by the subsetting and embedding tests (wide Unicode, beyond the BMP)
  fonts-dejavu-core
  # the CJK face the fallback drawing tests put in their own font folders, and the face
  # imported and stamped CJK text is drawn with
  fonts-droid-fallback
  # the interface's build (npm ci, Vite): Node.js 20 with its npm, as the machine provides it
  nodejs
  # the interface's browser tests: Debian's browser, and the loopback test host's HTTP server
  chromium libcpp-httplib-dev
  # the desktop shell (window, web view and its sandbox, embedded assets) and the
  # window tests' X server, screenshots and session bus
  libgtk-3-dev libwebkit2gtk-4.1-dev bubblewrap xdg-dbus-proxy libbrotli-dev libx11-dev
  xvfb xauth dbus
  # the interface's icons at run time (toasts, page buttons, dialog tabs): a colour emoji font
  fonts-noto-color-emoji
  # the window tests' keyboard and mouse (the X server's test extension), and the accessibility
  # bus they find controls on by name (at-spi2-core's launcher, the protocol's constants)
  libxtst-dev at-spi2-core libatspi2.0-dev
  # page OCR: the tesseract program with English and German data (tests use both)
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-deu
  # the settings' secret store (Secret Service) and the keyring its test runs against
  libsecret-1-dev gnome-keyring
  # full Unicode lower-casing of search texts (ICU's case mapping)
  libicu-dev
  # secret-tool: the cloud sign-in test reads the keyring with it
  libsecret-tools
  # readers of the exports: spreadsheets (openpyxl under /usr/bin/python3), ZIP archives, XML parts
  python3-openpyxl unzip zip libxml2-utils
  # word-processor readers of the exports: python-docx, and LibreOffice for the one interop test
  python3-docx libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # update signatures: the updater tests make their keys and signatures with minisign
  minisign
  # e-mail export: xdg-email hands a message with its attachment to the mail program,
  # xdg-open the draft or the mailto: link
  xdg-utils
  # scanning: scanimage, and SANE's virtual test scanner the scan tests scan from
  sane-utils
  # printing: lp and lpstat, and the private print server the print tests send jobs to, with
  # the pass-through filter (gziptoany) that writes a job's bytes to a file-backed queue
  cups-client cups-daemon cups-core-drivers
  # the application icon's sizes, drawn from its master drawing, and its Windows and macOS files
  librsvg2-bin
  icoutils
  icnsutils
  # the Debian package (CPack's run-time libraries through dpkg-shlibdeps) and the checks of
  # what is installed: the desktop entry's and the metainfo's validators, the window's icon
  dpkg-dev
  desktop-file-utils
  appstream
  x11-utils
)
# The table generators under core/src/*/tools name their own packages; the
# build compiles their committed output and needs none of them.

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
