# SPDX-License-Identifier: MIT
# Versions the scripts install and use, set once.  Sourced.
# The fuzz build's clang++ and the sanitizer runtime it links come as a pair.
CLANG_VERSION=14
