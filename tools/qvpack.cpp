// qvpack: the package tool's command line.
#include <cstdio>

int main() {
  fprintf(stderr, "usage: qvpack COMMAND ...\n");
  return 2;
}
