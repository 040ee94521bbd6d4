#include <cstdio>

int main() {
  std::printf("lanxfer %s\n", LANXFER_VERSION);
  return 0;
}
