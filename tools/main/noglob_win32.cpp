// SPDX-License-Identifier: MIT
// The Windows start-up code would expand wildcards in operands against local
// file names; a card path is not a local file name, so operands stay as typed.
// Defining the start-up code's switch here keeps its default out of the link.
extern "C" {
int _dowildcard = 0;
}
