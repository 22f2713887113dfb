# Steps shared by the checks that try an installed tree (sourced by them).

# mivo_install_scratch BUILD_DIR: makes the scratch folder $work (removed
# when the script exits) and installs the built tree BUILD_DIR into
# $prefix ($work/prefix).
mivo_install_scratch() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  prefix=$work/prefix
  [ -f "$1/build.ninja" ] || [ -f "$1/Makefile" ] \
    || { echo "no built tree in $1 (scripts/build-release builds it)"; exit 1; }
  cmake --install "$1" --prefix "$prefix" >/dev/null
}

# mivo_closed_deployment FILE: writes a deployment override in which every
# service the document library would reach is a closed local port, and
# names it in MIVO_DEPLOYMENT_FILE.
mivo_closed_deployment() {
  cat >"$1" <<CONF
service_url = https://localhost:1
service_test_url = https://localhost:1
service_alpha_url = https://localhost:1
dev_service_url = https://localhost:1
alpha_backend_url = https://localhost:1
storage_test_url = https://localhost:1
config_host = localhost:1
backup_host = localhost
backup_ip = 127.0.0.1
CONF
  export MIVO_DEPLOYMENT_FILE=$1
}
