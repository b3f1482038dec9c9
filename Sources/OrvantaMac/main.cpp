#include <cstdio>

int main() {
    std::puts("orvanta 2.0.0: the central station of the crew intercom.\n"
              "The station's server and desktop application are not part of this build yet.");
    return 0;
}
