// Reading the capture store's snapshot document (the runtime's capture_store.cpp writes it): a
// JSON array of windows, each with its guest load address, its bytes in base64 and the addresses
// of the words the interpreter executed and was dispatched to. Malformed input is an error with a
// message, never a crash.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace shardgen {

struct CaptureWindow {
    uint32_t load_addr = 0;               // KSEG0 address of the first byte
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> executed_pcs;   // KSEG0 addresses
    std::vector<uint32_t> dispatch_pcs;   // dispatch entries and seeds together
};

// Parses a whole document. False with `error` set when it is not one.
bool read_capture_document(const std::string& text, std::vector<CaptureWindow>* out, std::string* error);

}  // namespace shardgen
