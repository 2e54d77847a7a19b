// LZMA stream layer: raw LZMA1 between two streams.
//
// Layout written and expected:
//   1 byte   properties: (pb * 5 + lp) * 9 + lc
//   4 bytes  dictionary size, little-endian
//   rest     LZMA data without an end marker
// There is no size field: the decoder is told how many bytes to produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "QEL.Classes.Stream.h"
#include "QEL.SysUtils.h"

// A failure of the codec: "LZMA Error (%d)" with the codec's result code.
// Other misuse of an object in a state that does not allow the call carries
// its own message.
class EInvalidOperation : public Exception {
public:
  using Exception::Exception;
};

// Result codes of the codec, as reported in "LZMA Error (%d)".
enum TLzmaResult : int {
  LZMA_RES_OK = 0,
  LZMA_RES_DATA = 1,         // corrupt data or input ended early (never raised)
  LZMA_RES_MEM = 2,          // out of memory
  LZMA_RES_UNSUPPORTED = 4,  // unsupported properties
  LZMA_RES_PARAM = 5,        // invalid encoder parameters
  LZMA_RES_WRITE = 9,        // the destination accepted fewer bytes than given
  LZMA_RES_FAIL = 11,        // any other codec failure
};

// Transforms a block of bytes in place (the package's key scramble).
using TPreprocessor = std::function<void(std::uint8_t* buffer, std::size_t count)>;

// Unknown size: the stream must end with an end marker.
constexpr std::uint64_t LZMA_SIZE_UNKNOWN = ~std::uint64_t(0);

// Size of the decoder's input and output buffers.
constexpr std::size_t LZMA_DECODE_BUFFER = 65536;

// Encoder settings derived from a level (0..9; negative counts as 5).
struct TLzmaEncoderProps {
  std::uint32_t dictSize;
  bool fastMode;         // fast: hash chain; normal: binary tree
  std::uint32_t fastBytes;
  std::uint32_t matchCycles;
  int lc, lp, pb;
};
// Throws EInvalidOperation "LZMA Error (5)" for a level above 9.
TLzmaEncoderProps LzmaPropsForLevel(int level);

// Compresses everything from source's position to its end into dest at its
// position: 5 property bytes then the data, no end marker. Every block
// written (the property bytes first) passes through destPreprocessor.
// Raises "LZMA Error (%d)" on failure.
void LzmaEncodeStream(TStream& source, TStream& dest, int level,
                      const TPreprocessor& destPreprocessor = nullptr);

// Reads a compressed stream from source's position and writes exactly
// unpackedSize bytes to dest (LZMA_SIZE_UNKNOWN: up to the end marker).
// Every block read (the property bytes first) passes through
// sourcePreprocessor. A data error -- damaged data, input that ends early --
// is not raised: dest just holds fewer or wrong bytes, which the caller's own
// size and checksum test reports. Every other failure raises
// "LZMA Error (%d)"; a source too short for the property bytes counts as
// unsupported properties (4). Returns the codec's result (0 or 1).
int LzmaDecodeStream(TStream& source, TStream& dest, const TPreprocessor& sourcePreprocessor,
                     std::uint64_t unpackedSize);

// The same decoding into memory the caller owns: up to size bytes go
// straight to out, and each block is shown to onOutput (may be null) right
// after the decoder wrote it, while it is still in the cache. produced
// receives how many bytes were written; failures as for LzmaDecodeStream.
int LzmaDecodeToMemory(TStream& source, const TPreprocessor& sourcePreprocessor, std::uint8_t* out,
                       std::uint64_t size, std::uint64_t& produced,
                       const std::function<void(const std::uint8_t*, std::size_t)>& onOutput);
