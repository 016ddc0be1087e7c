# Sourced by the benchmark scripts: Debian's English documentation PDFs, and what installs them.

# Installs those of the given Debian packages that are missing.
install_missing_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
      --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The documentation packages that ship PDF manuals.
english_pdf_packages=(r-doc-pdf gnuplot-doc asymptote-doc)

# Writes the paths of the documentation PDFs, one per line, to the file $1.
list_english_pdfs() {
  find /usr/share/doc /usr/share/R/doc -name '*.pdf' -size +20k -exec realpath {} + 2>/dev/null \
    | sort -u > "$1"
}
