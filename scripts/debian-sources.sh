#!/usr/bin/env bash
# debian-sources.sh TYPE: the machine's apt entries of its own Debian release (the release, its
# -updates and its -security suites) as one-line sources of TYPE (deb or deb-src):
# "TYPE URI SUITE COMPONENT...". They come from apt's own reading of its configuration, whatever
# the format of its files, so they name the mirror the machine already uses.
set -euo pipefail
type=${1:?usage: debian-sources.sh deb|deb-src}
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(TARGET_OF)' |
  awk -v type="$type" -v release="$codename" '
    $4 == "deb" && ($2 == release || $2 == release "-updates" || $2 == release "-security") {
      key = $1 " " $2
      if (!(key in components)) order[n++] = key
      if (index(components[key] " ", " " $3 " ") == 0) components[key] = components[key] " " $3
    }
    END { for (i = 0; i < n; i++) print type " " order[i] components[order[i]] }'
