/*
 * A fake WMA writer SDK. create hands out a WmaWriter whose ops table points at the functions
 * here. Each function logs its call into FakeSdk::current, stores what it was given and returns a
 * status the test chose. current must point at a live FakeSdk whenever the code under test calls
 * in.
 */
#include "fake_sdk.h"

FakeSdk* FakeSdk::current = nullptr;

namespace {

std::u16string textOf(const void* value, uint16_t bytes) {
    // bytes / 2 drops an odd trailing byte; the text then stops at the first NUL, so a lone NUL
    // gives empty text.
    std::u16string text(bytes / 2, u'\0');
    std::memcpy(text.data(), value, bytes / 2 * 2);
    return text.substr(0, text.find(u'\0'));
}

std::string narrow(const WmaudChar16* name) {
    // Keeps only the low byte of each unit, which is enough for ASCII attribute names.
    std::string out;
    for (; *name; ++name)
        out += char(*name);
    return out;
}

uint32_t release(WmaWriter* self) {
    FakeSdk::current->calls.push_back("release");
    ++FakeSdk::current->releasedWriters;
    // Release deletes the writer itself, so the caller must not touch it afterwards.
    delete self;
    return 0;
}

int32_t setAttribute(WmaWriter*, const WmaudChar16* name, int32_t type, const void* value,
                     uint16_t bytes) {
    FakeSdk::Attribute attribute{narrow(name), type, {}, 0, bytes};
    if (type == WMAUD_TYPE_STRING)
        attribute.text = textOf(value, bytes);
    else if (bytes == 4)
        std::memcpy(&attribute.dword, value, 4);
    FakeSdk::current->calls.push_back("setAttribute " + attribute.name);
    FakeSdk::current->attributes.push_back(attribute);
    return WMAUD_OK;
}

int32_t setInputFormat(WmaWriter*, const void*) {
    FakeSdk::current->calls.push_back("setInputFormat");
    return FakeSdk::current->inputStatus;
}

int32_t setOutputFormat(WmaWriter*, int32_t kbps, int32_t rateHz, int32_t channels, int32_t mode) {
    FakeSdk::current->calls.push_back("setOutputFormat " + std::to_string(kbps) + " " +
                                      std::to_string(rateHz) + " " + std::to_string(channels) +
                                      " " + std::to_string(mode));
    return FakeSdk::current->outputStatus;
}

int32_t reserved(WmaWriter*) {
    // A call into this slot shows up in calls and fails with WMAUD_E_UNSUPPORTED.
    FakeSdk::current->calls.push_back("reserved");
    return WMAUD_E_UNSUPPORTED;
}

int32_t writeSamples(WmaWriter*, const void*, uint32_t bytes) {
    FakeSdk& fake = *FakeSdk::current;
    const size_t index = fake.writes.size();
    fake.calls.push_back("write " + std::to_string(bytes));
    fake.writes.push_back(bytes);
    // onWrite runs before the status is returned, which lets WriteGate hold the worker inside a
    // write.
    if (fake.onWrite)
        fake.onWrite(index);
    // With failWriteAt at -1 no index matches, so every write succeeds.
    return int(index) == fake.failWriteAt ? WMAUD_E_IO : WMAUD_OK;
}

int32_t finish(WmaWriter*) {
    FakeSdk::current->calls.push_back("finish");
    return FakeSdk::current->finishStatus;
}

// Aggregate initialization follows the member order of WmaWriterOps, so the functions must be
// listed in that order.
const WmaWriterOps kOps = {release,  setAttribute, setInputFormat, setOutputFormat,
                           reserved, writeSamples, finish};

}  // namespace

int32_t FakeSdk::create(const char* path, WmaWriter** writer) {
    FakeSdk& fake = *current;
    fake.calls.push_back("create");
    fake.createdPath = path;
    // Only a negative createStatus fails the creation, and the writer is then set to null.
    if (fake.createStatus < 0) {
        *writer = nullptr;
        return fake.createStatus;
    }
    *writer = new WmaWriter{&kOps};
    ++fake.createdWriters;
    return WMAUD_OK;
}
