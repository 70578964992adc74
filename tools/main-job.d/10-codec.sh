#!/usr/bin/env bash
# The codec tool on a sample text, and the round trip back.
set -euo pipefail
sample='The quick brown fox jumps over the lazy dog. 敏捷的棕色狐狸跳过了懒狗。'
echo "== zidav gzip64 of a sample text"
b64=$(printf '%s' "$sample" | build/native/zidav gzip64)
echo "$b64"
echo "== and back with zidav ungzip64"
printf '%s\n' "$b64" | build/native/zidav ungzip64; echo
