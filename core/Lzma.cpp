/*
 * Compresses and decompresses raw LZMA1 data with liblzma, using the five-byte header laid out in
 * Lzma.h. Encoding turns a level into settings with LzmaPropsForLevel, writes the header, then
 * pumps 64 KiB blocks through lzma_code into dest. Both decode entry points go through DecodeInto,
 * which reads and checks the header and builds a raw decoder. It then fills blocks handed out by a
 * TDecodeSink, whose Next and Commit callbacks decide whether output lands in a stream or in
 * caller memory. Codec failures become EInvalidOperation carrying a TLzmaResult code; only data
 * errors are returned instead of raised.
 */
#include "Lzma.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// One properties byte followed by four bytes of dictionary size.
constexpr int kPropsSize = 5;
// Smallest dictionary the decoder is given; a header asking for less is raised to this.
constexpr std::uint32_t kMinDictSize = 4096;
constexpr std::size_t kEncodeBuffer = 65536;

// Codec failures in this file all leave through here, so callers see one exception type whose
// message carries the TLzmaResult code.
[[noreturn]] void RaiseLzmaError(int code) {
  throw EInvalidOperation(Format("LZMA Error (%d)", code));
}

// Both directions read their input through here: one read of up to count
// bytes, handed to the preprocessor exactly as read.
std::size_t ReadBlock(TStream& source, const TPreprocessor& pre, std::uint8_t* buf, std::size_t count) {
  std::int64_t n = source.Read(buf, static_cast<std::int64_t>(count));
  if (n <= 0) return 0;
  if (pre) pre(buf, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

// ... and write their output through here. Returns false on a short write.
bool WriteBlock(TStream& dest, const TPreprocessor& pre, std::uint8_t* buf, std::size_t count) {
  if (count == 0) return true;
  if (pre) pre(buf, count);
  return dest.Write(buf, static_cast<std::int64_t>(count)) == static_cast<std::int64_t>(count);
}

// Folds liblzma encoder results into TLzmaResult codes; anything not listed becomes LZMA_RES_FAIL.
int MapEncoderError(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return LZMA_RES_MEM;
    case LZMA_OPTIONS_ERROR:
    case LZMA_PROG_ERROR:
      return LZMA_RES_PARAM;
    default:
      return LZMA_RES_FAIL;
  }
}

// Damaged or truncated input maps to LZMA_RES_DATA, the one code DecodeInto returns instead of
// raising.
int MapDecoderError(lzma_ret ret) {
  switch (ret) {
    case LZMA_DATA_ERROR:
    case LZMA_BUF_ERROR:
      return LZMA_RES_DATA;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return LZMA_RES_MEM;
    case LZMA_OPTIONS_ERROR:
      return LZMA_RES_UNSUPPORTED;
    default:
      return LZMA_RES_FAIL;
  }
}

// Ends the liblzma stream on every exit from the scope, exceptions included, so the coder's memory
// is released even when a loop throws midway.
struct LzmaStreamGuard {
  lzma_stream strm = LZMA_STREAM_INIT;
  ~LzmaStreamGuard() { lzma_end(&strm); }
};

}  // namespace

// Example: level 3 gives 1 << 20, a 1 MiB dictionary, with the fast hash-chain finder; level 5
// gives 16 MiB, level 6 gives 32 MiB, and 7 to 9 all share 64 MiB with a longer nice length and
// deeper search. lc, lp and pb stay 3, 0 and 2 at every level.
TLzmaEncoderProps LzmaPropsForLevel(int level) {
  if (level < 0) level = 5;
  if (level > 9) RaiseLzmaError(LZMA_RES_PARAM);
  TLzmaEncoderProps p{};
  p.lc = 3;
  p.lp = 0;
  p.pb = 2;
  if (level <= 4) {
    p.dictSize = 1u << (14 + 2 * level);
    p.fastMode = true;
    p.fastBytes = 32;
    p.matchCycles = 16;
  } else if (level <= 6) {
    p.dictSize = 1u << (19 + level);
    p.fastMode = false;
    p.fastBytes = 32;
    p.matchCycles = 32;
  } else {
    p.dictSize = 1u << 26;
    p.fastMode = false;
    p.fastBytes = 64;
    p.matchCycles = 48;
  }
  return p;
}

void LzmaEncodeStream(TStream& source, TStream& dest, int level, const TPreprocessor& destPreprocessor) {
  const TLzmaEncoderProps props = LzmaPropsForLevel(level);

  lzma_options_lzma opt;
  std::memset(&opt, 0, sizeof opt);
  // Preset 0 fills every field not set below with valid defaults; a nonzero return means the
  // preset was rejected.
  if (lzma_lzma_preset(&opt, 0)) RaiseLzmaError(LZMA_RES_PARAM);
  opt.dict_size = props.dictSize;
  opt.lc = static_cast<std::uint32_t>(props.lc);
  opt.lp = static_cast<std::uint32_t>(props.lp);
  opt.pb = static_cast<std::uint32_t>(props.pb);
  opt.mode = props.fastMode ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
  opt.nice_len = props.fastBytes;
  opt.mf = props.fastMode ? LZMA_MF_HC4 : LZMA_MF_BT4;
  opt.depth = props.matchCycles;
  opt.ext_flags = 0;  // no end marker
  lzma_set_ext_size(opt, LZMA_SIZE_UNKNOWN);

  // A single LZMA1EXT filter, the list terminated by LZMA_VLI_UNKNOWN as liblzma requires.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  LzmaStreamGuard g;
  lzma_ret ret = lzma_raw_encoder(&g.strm, filters);
  if (ret != LZMA_OK) RaiseLzmaError(MapEncoderError(ret));

  std::uint8_t header[kPropsSize];
  // With lc 3, lp 0 and pb 2 this is (2*5+0)*9+3 = 93; the dictionary size follows least
  // significant byte first, so 1 MiB is written as 00 00 10 00.
  header[0] = static_cast<std::uint8_t>((props.pb * 5 + props.lp) * 9 + props.lc);
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<std::uint8_t>(props.dictSize >> (8 * i));
  // The header passes through the same preprocessor as the data, so a reader must undo it from the
  // stream's first byte.
  if (!WriteBlock(dest, destPreprocessor, header, kPropsSize)) RaiseLzmaError(LZMA_RES_WRITE);

  std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[kEncodeBuffer]);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[kEncodeBuffer]);
  lzma_action action = LZMA_RUN;
  g.strm.next_out = out.get();
  g.strm.avail_out = kEncodeBuffer;
  for (;;) {
    // Source is read only once the coder has consumed the previous block; a zero-byte read
    // switches to LZMA_FINISH, after which nothing more is read.
    if (g.strm.avail_in == 0 && action == LZMA_RUN) {
      // Source bytes are never preprocessed; only the output is.
      std::size_t n = ReadBlock(source, nullptr, in.get(), kEncodeBuffer);
      g.strm.next_in = in.get();
      g.strm.avail_in = n;
      if (n == 0) action = LZMA_FINISH;
    }
    ret = lzma_code(&g.strm, action);
    // Output is flushed when the buffer is full or at the end, so every write is a full 64 KiB
    // block except the last.
    if (g.strm.avail_out == 0 || ret == LZMA_STREAM_END) {
      if (!WriteBlock(dest, destPreprocessor, out.get(), kEncodeBuffer - g.strm.avail_out))
        RaiseLzmaError(LZMA_RES_WRITE);
      g.strm.next_out = out.get();
      g.strm.avail_out = kEncodeBuffer;
    }
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) RaiseLzmaError(MapEncoderError(ret));
  }
}

namespace {

// Where the decoder puts its output: a block of memory to write into, then
// told how much went there. Returns false when the output cannot be taken.
struct TDecodeSink {
  std::function<std::uint8_t*(std::size_t& room)> Next;
  std::function<bool(std::size_t made)> Commit;
};

int DecodeInto(TStream& source, const TPreprocessor& sourcePreprocessor, std::uint64_t unpackedSize,
               const TDecodeSink& sink) {
  const bool known = unpackedSize != LZMA_SIZE_UNKNOWN;

  std::uint8_t props[kPropsSize];
  std::size_t got = 0;
  // The header may arrive over several short reads; each read passes only its own bytes through
  // the preprocessor.
  while (got < kPropsSize) {
    std::size_t n = ReadBlock(source, sourcePreprocessor, props + got, kPropsSize - got);
    if (n == 0) break;
    got += n;
  }
  // Missing property bytes leave nothing to decode with.
  if (got < kPropsSize || props[0] > 224) RaiseLzmaError(LZMA_RES_UNSUPPORTED);

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_ret ret = lzma_properties_decode(&filters[0], nullptr, props, kPropsSize);
  if (ret != LZMA_OK) RaiseLzmaError(MapDecoderError(ret));
  // lzma_properties_decode allocated these options with malloc; they are adjusted here before the
  // decoder is built.
  auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
  if (opt->dict_size < kMinDictSize) opt->dict_size = kMinDictSize;
  // Matches never reach further back than the output produced so far, so a
  // dictionary larger than the whole output is never needed; this keeps a
  // damaged header from asking for gigabytes.
  if (known && opt->dict_size > unpackedSize)
    opt->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(unpackedSize, kMinDictSize));
  // End markers are accepted even with a known size; with LZMA_SIZE_UNKNOWN the marker is what
  // ends decoding with LZMA_STREAM_END.
  opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(*opt, unpackedSize);

  LzmaStreamGuard g;
  ret = lzma_raw_decoder(&g.strm, filters);
  // liblzma keeps its own copy of the options once initialised, so they are freed on both
  // outcomes, before any throw.
  std::free(opt);
  if (ret != LZMA_OK) RaiseLzmaError(MapDecoderError(ret));

  std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[LZMA_DECODE_BUFFER]);
  std::uint64_t produced = 0;
  bool inputEnded = false;
  int result = LZMA_RES_OK;
  for (;;) {
    if (known && produced == unpackedSize) break;  // also covers a size of 0
    if (g.strm.avail_in == 0 && !inputEnded) {
      std::size_t n = ReadBlock(source, sourcePreprocessor, in.get(), LZMA_DECODE_BUFFER);
      g.strm.next_in = in.get();
      g.strm.avail_in = n;
      if (n == 0) inputEnded = true;
    }
    std::size_t want = 0;
    std::uint8_t* out = sink.Next(want);
    // Example: the sink offers 65536 bytes but only 1000 of the known size remain, so the decoder
    // is told 1000 and cannot run past the size.
    if (known) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, unpackedSize - produced));
    const std::size_t inBefore = g.strm.avail_in;
    g.strm.next_out = out;
    g.strm.avail_out = want;
    ret = lzma_code(&g.strm, inputEnded ? LZMA_FINISH : LZMA_RUN);
    const std::size_t made = want - g.strm.avail_out;
    if (made > 0) {
      if (!sink.Commit(made)) {
        result = LZMA_RES_WRITE;
        break;
      }
      produced += made;
    }
    // The known size is all that is asked for: whatever follows it (an end
    // marker, more data) is not looked at.
    if (known && produced == unpackedSize) break;
    if (ret == LZMA_STREAM_END) {
      // An end marker before the known size is damage.
      if (known && produced != unpackedSize) result = LZMA_RES_DATA;
      break;
    }
    if (ret != LZMA_OK) {
      result = MapDecoderError(ret);
      break;
    }
    // No output, no input consumed and nothing more to read means truncated data; the loop ends as
    // a data error instead of spinning.
    if (made == 0 && inBefore == g.strm.avail_in && (inputEnded || inBefore == 0)) {
      result = LZMA_RES_DATA;
      break;
    }
  }
  // Only OK and data errors come back to the caller; write failures and other codec errors raise.
  if (result != LZMA_RES_OK && result != LZMA_RES_DATA) RaiseLzmaError(result);
  return result;
}

}  // namespace

int LzmaDecodeStream(TStream& source, TStream& dest, const TPreprocessor& sourcePreprocessor,
                     std::uint64_t unpackedSize) {
  // One buffer is reused: Next always hands out its start, and Commit writes the filled part to
  // dest before the next block overwrites it.
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[LZMA_DECODE_BUFFER]);
  TDecodeSink sink;
  sink.Next = [&](std::size_t& room) {
    room = LZMA_DECODE_BUFFER;
    return out.get();
  };
  // dest gets no preprocessor; a short write makes DecodeInto raise LZMA_RES_WRITE.
  sink.Commit = [&](std::size_t made) { return WriteBlock(dest, nullptr, out.get(), made); };
  return DecodeInto(source, sourcePreprocessor, unpackedSize, sink);
}

int LzmaDecodeToMemory(TStream& source, const TPreprocessor& sourcePreprocessor, std::uint8_t* out,
                       std::uint64_t size, std::uint64_t& produced,
                       const std::function<void(const std::uint8_t*, std::size_t)>& onOutput) {
  produced = 0;
  // Blocks of the same size as through a stream: each is checked by
  // onOutput while it is in the cache.
  TDecodeSink sink;
  sink.Next = [&](std::size_t& room) {
    // The smaller of four decode buffers and what is left of size, starting right after the bytes
    // already written, so the decoder fills out in place.
    room = static_cast<std::size_t>(std::min<std::uint64_t>(LZMA_DECODE_BUFFER * 4, size - produced));
    return out + produced;
  };
  // onOutput sees the new block before produced moves past it; this Commit never refuses, so this
  // path raises no write error.
  sink.Commit = [&](std::size_t made) {
    if (onOutput) onOutput(out + produced, made);
    produced += made;
    return true;
  };
  // size is passed as the unpacked size, so decoding stops once out is full.
  return DecodeInto(source, sourcePreprocessor, size, sink);
}
