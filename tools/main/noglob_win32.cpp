// The Windows start-up code would expand wildcards in operands against local
// file names; a card path is not a local file name, so operands stay as typed.
extern "C" {
int _CRT_glob = 0;
}
