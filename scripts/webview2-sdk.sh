#!/usr/bin/env bash
# Restores the pinned WebView2 SDK from NuGet into FOLDER with the machine's
# dotnet client: webview2-sdk.sh FOLDER. Prints the package folder on success;
# on failure says why in one line on stderr and exits 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$(mkdir -p "$1" && cd "$1" && pwd)
project="$root/cmake/webview2/WebView2Sdk.csproj"
version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$project")
package="$folder/packages/microsoft.web.webview2/$version"

if [[ -f "$package/build/native/include/WebView2.h" && -f "$package/build/native/x64/WebView2Loader.dll" ]]; then
  echo "$package"
  exit 0
fi
if ! command -v dotnet >/dev/null; then
  echo "webview2-sdk: the dotnet client is not installed, so the WebView2 SDK cannot be restored" >&2
  exit 1
fi
# The project's own obj folder stays out of the source tree.
log="$folder/restore.log"
framework="net$(dotnet --version 2>/dev/null | cut -d. -f1,2)"
if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$project" \
      --packages "$folder/packages" -p:TargetFramework="$framework" -p:BaseIntermediateOutputPath="$folder/obj/" >"$log" 2>&1; then
  reason=$(grep -m1 -E 'error|NU[0-9]+' "$log" | sed 's/^ *//' || true)
  echo "webview2-sdk: dotnet restore of Microsoft.Web.WebView2 $version failed: ${reason:-see $log}" >&2
  exit 1
fi
if [[ ! -f "$package/build/native/include/WebView2.h" ]]; then
  echo "webview2-sdk: Microsoft.Web.WebView2 $version restored without build/native/include/WebView2.h" >&2
  exit 1
fi
echo "$package"
