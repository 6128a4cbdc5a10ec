#!/usr/bin/env bash
# A set of real PDF files anyone can rebuild: installs a fixed list of Debian
# documentation packages that ship PDF manuals (TeX and its packages,
# scientific, office and packaging tools; many producers, sizes, forms,
# outlines, CJK text), copies their PDF files (gzipped ones unpacked) of
# 10 kB to 50 MB into FOLDER, and writes FOLDER/files.tsv: size, SHA-256,
# file name and package of each. Benchmarks and sweeps take that folder.
# Not part of CI's run.
#
#   scripts/real-files.sh FOLDER
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 FOLDER" >&2
  exit 2
fi
out=$1
mkdir -p "$out"

PACKAGES=(
  # TeX Live's documentation: pdfTeX, LuaTeX and XeTeX output, outlines, forms
  texlive-latex-base-doc texlive-latex-recommended-doc texlive-pictures-doc
  texlive-fonts-recommended-doc texlive-metapost-doc texlive-pstricks-doc
  texlive-publishers-doc texlive-science-doc texlive-humanities-doc
  # scientific tools
  r-doc-pdf gnuplot-doc octave-doc asymptote-doc maxima-doc freefem-doc
  why3-doc-pdf siscone-doc-pdf erlang-doc camlidl-doc gri-pdf-doc
  # other producers: FOP, ReportLab, Prawn, Sphinx, Doxygen, LilyPond, groff
  docbook-xsl-doc-pdf python-reportlab-doc ruby-prawn-doc pikepdf-doc
  ocrmypdf-doc lilypond-doc-pdf c++-annotations-pdf auto-multiple-choice-doc-pdf
  ghostscript-doc seqan-raptor-doc live-manual-pdf
  # manuals in other scripts: Japanese and Chinese text
  debian-reference-en debian-reference-ja debian-handbook latex-cjk-common
  texlive-lang-japanese texlive-lang-chinese texlive-lang-cyrillic
)

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
missing=()
for package in "${PACKAGES[@]}"; do
  if ! apt-get install -y -qq --no-install-recommends "$package" > /dev/null; then
    missing+=("$package")
  fi
done

min_bytes=$((10 * 1024))
max_bytes=$((50 * 1024 * 1024))
list="$out/files.tsv"
printf 'bytes\tsha256\tfile\tpackage\n' > "$list"
for package in "${PACKAGES[@]}"; do
  dpkg -s "$package" > /dev/null 2>&1 || continue
  while IFS= read -r path; do
    [ -f "$path" ] || continue
    name="${package}__$(basename "$path")"
    case "$path" in
      *.pdf.gz) name="${name%.gz}"; gzip -dc "$path" > "$out/$name" ;;
      *.pdf) cp "$path" "$out/$name" ;;
      *) continue ;;
    esac
    bytes=$(stat -c %s "$out/$name")
    if [ "$bytes" -lt "$min_bytes" ] || [ "$bytes" -gt "$max_bytes" ]; then
      rm -f "$out/$name"
      continue
    fi
    sum=$(sha256sum "$out/$name" | cut -d' ' -f1)
    printf '%s\t%s\t%s\t%s\n' "$bytes" "$sum" "$name" "$package" >> "$list"
  done < <(dpkg -L "$package" | grep -E '\.pdf(\.gz)?$' || true)
done

echo "$(($(wc -l < "$list") - 1)) PDF files in $out (list: $list)"
if [ ${#missing[@]} -gt 0 ]; then
  echo "not installed: ${missing[*]}" >&2
fi
