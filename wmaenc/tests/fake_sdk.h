// A writer library stand-in that records every call, for the encoder tests.
#pragma once

#include "wmaudsdk.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct FakeSdk {
    struct Attribute {
        std::string name;
        int32_t type = 0;
        std::u16string text;  // for string attributes, up to the NUL
        uint32_t dword = 0;   // for 32-bit values
        uint16_t bytes = 0;
    };

    // Answers; a negative value makes the call fail.
    int32_t createStatus = WMAUD_OK;
    int32_t inputStatus = WMAUD_OK;
    int32_t outputStatus = WMAUD_OK;
    int32_t finishStatus = WMAUD_OK;
    int failWriteAt = -1;  // index of the write that fails
    // Called inside each write with its index, on the worker thread.
    std::function<void(size_t)> onWrite;

    std::vector<std::string> calls;
    std::vector<Attribute> attributes;
    std::vector<uint32_t> writes;
    std::string createdPath;
    int createdWriters = 0;
    int releasedWriters = 0;

    static FakeSdk* current;
    static int32_t create(const char* path, WmaWriter** writer);
};
