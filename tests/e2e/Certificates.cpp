// Makes the end-to-end backend's certificates in the folder named, as the backend makes them at a
// start; files already there are kept, so the CA that the program trusts stays the same.
//   orbelin_e2e_certificates DIR
#include "backend/Certificates.h"

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: orbelin_e2e_certificates DIR\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        backend::ensureCertificates(folder);
    } catch (const std::exception& e) {
        std::cerr << "orbelin_e2e_certificates: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
