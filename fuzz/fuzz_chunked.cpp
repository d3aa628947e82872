// Fuzzes the chunked coding's decoder: any bytes are decoded whole and cut in two at many
// places, each piece in a copy of exactly its size so a read past it is caught. The data is
// never longer than the bytes, each run of it lies inside the piece fed, and whatever the cuts
// the data, the end and what follows the body are the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "http/chunked_decoder.h"

namespace {

using http::ChunkedDecoder;
using Status = ChunkedDecoder::Status;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Fed {
    std::string data;
    Status end = Status::kNeedMore;
    std::string rest;  // with kDone: the bytes after the body
};

void Feed(ChunkedDecoder& decoder, const std::uint8_t* bytes, std::size_t n, Fed& fed) {
    if (fed.end != Status::kNeedMore) {
        if (fed.end == Status::kDone) {
            fed.rest.append(reinterpret_cast<const char*>(bytes), n);
        }
        return;
    }
    std::unique_ptr<char[]> copy(new char[n == 0 ? 1 : n]);
    if (n > 0) {
        std::memcpy(copy.get(), bytes, n);
    }
    std::string_view input(copy.get(), n);
    std::string_view data;
    // Each kData takes at least one byte, so at most n turns.
    std::size_t turns = 0;
    Status status = decoder.Next(input, data);
    for (; status == Status::kData; status = decoder.Next(input, data)) {
        Check(++turns <= n);
        Check(!data.empty());
        Check(data.data() >= copy.get() && data.data() + data.size() <= copy.get() + n);
        Check(input.data() == data.data() + data.size());
        fed.data.append(data);
    }
    Check(data.empty());
    Check(input.data() >= copy.get() && input.data() + input.size() == copy.get() + n);
    Check(status == Status::kDone || status == Status::kMalformed || input.empty());
    fed.end = status;
    if (status == Status::kDone) {
        fed.rest.append(input);
    }
}

void CheckCut(const std::uint8_t* bytes, std::size_t size, std::size_t cut, const Fed& whole) {
    ChunkedDecoder decoder;
    Fed part;
    Feed(decoder, bytes, cut, part);
    Feed(decoder, bytes + cut, size - cut, part);
    Check(part.data == whole.data);
    Check(part.end == whole.end);
    Check(part.rest == whole.rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    ChunkedDecoder decoder;
    Fed whole;
    Feed(decoder, bytes, size, whole);
    Check(whole.data.size() <= size);
    Check(whole.end != Status::kDone || whole.data.size() + whole.rest.size() + 5 <= size);
    // Every cut of a short input; of a long one, cuts spread over it.
    const std::size_t step = size <= 512 ? 1 : size / 97 + 1;
    for (std::size_t cut = 0; cut < size; cut += step) {
        CheckCut(bytes, size, cut, whole);
    }
    return 0;
}
