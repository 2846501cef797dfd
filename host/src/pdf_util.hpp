#pragma once
// libqpdf helpers shared by the in-process PDF operations (compress,
// grayscale, extract, repair, the page tree): loading with the user-facing
// texts, the encryption test, capped stream decoding and saving. Nothing
// here throws.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Use libqpdf's std::shared_ptr interfaces and skip its transition warning.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "image_codec.hpp"

namespace vno::pdf {

inline constexpr std::string_view encrypted_text = "This PDF is password-protected. Unlock it first.";

// The decoded size no single stream may exceed: a few kilobytes of Flate
// can inflate to gigabytes.
inline constexpr std::size_t decode_cap = 536'870'912;

// Loads a document from bytes (the bytes are copied; the document owns
// them). Warnings are kept quiet: the host writes nothing to the console.
// Error: "Couldn't read the PDF: {}" with libqpdf's description.
std::expected<std::shared_ptr<QPDF>, std::string> load_pdf(std::string_view bytes);
// The same without the copy, for a document that is done with before the
// bytes go; an encrypted one is opened with `password`.
std::expected<std::shared_ptr<QPDF>, std::string> load_pdf_view(std::string_view bytes,
                                                                const std::string& password = {});
// The same for a file on disk, read into memory first: libqpdf reading its
// objects from the file one by one takes several times as long (seconds
// for a long document).
std::expected<std::shared_ptr<QPDF>, std::string> load_pdf_file(const std::filesystem::path& path);

// True when the trailer names an Encrypt dictionary.
bool names_encrypt(QPDF& pdf);

// load_pdf, then refuses an encrypted document with encrypted_text: the
// opening step of every in-process operation.
std::expected<std::shared_ptr<QPDF>, std::string> open_unencrypted(std::string_view bytes);

// The bytes of a name object ("/DeviceRGB" gives "DeviceRGB"), or nothing
// for a missing object or any other type.
std::optional<std::string> expect_name(const QPDFObjectHandle& object);

// An integer object's value, or nothing (reals and other types included).
std::optional<long long> expect_int(const QPDFObjectHandle& object);

// The stream's filter names: a single name or an array of names. Empty for
// no filter; nothing when Filter is of another type or the array holds a
// non-name.
std::optional<std::vector<std::string>> filter_names(const QPDFObjectHandle& stream);

// The stream's raw (still encoded) content, or nothing when it can't be read.
std::optional<std::string> raw_stream_data(const QPDFObjectHandle& stream);

// The stream's content decoded through all its filters up to `level`
// (qpdf_dl_generalized covers Flate/LZW/ASCII with predictors; qpdf_dl_all
// adds RunLength and DCT). A stream without filters gives its raw content.
// Nothing on a decoding error, an unsupported filter, or more than `cap`
// decoded bytes; decoding stops as soon as the cap is passed.
std::optional<std::string> decode_stream(const QPDFObjectHandle& stream,
                                         std::size_t cap = decode_cap,
                                         qpdf_stream_decode_level_e level = qpdf_dl_all);

// False when a predictor that the stream's filters name has rows longer
// than the stream could ever decode to (its raw length times the most each
// filter up to that one can expand, and never more than `cap`): libqpdf
// makes buffers of a row's size as the filter starts, so a file's Columns
// alone would cost gigabytes. decode_stream, decode_stream_prefix and
// save_pdf check it before anything is decoded.
bool predictor_rows_fit(const QPDFObjectHandle& stream, std::size_t cap = decode_cap);
// predictor_rows_fit for every stream of the document.
bool all_predictor_rows_fit(QPDF& pdf);

// The first `limit` decoded bytes (all of them when there are fewer), for
// readers that ignore what follows: decoding stops there, so surplus data
// costs no memory. Nothing on a decoding error before the limit.
std::optional<std::string> decode_stream_prefix(const QPDFObjectHandle& stream, std::size_t limit,
                                                qpdf_stream_decode_level_e level = qpdf_dl_all);

// a × b × ... when the product stays within `cap` (no overflow on the way),
// else nothing: sizes a file's numbers choose are checked with it before
// anything of that size is allocated.
std::optional<std::size_t> checked_size(std::initializer_list<std::uint64_t> factors,
                                        std::size_t cap = decode_cap);

// The device family a colour space stands for, as grayscale conversion and
// image extraction both read it: the names G, DeviceGray, CalGray (and RGB,
// CMYK alike), the arrays [/CalGray ...] and [/CalRGB ...], and [/ICCBased
// profile] by the profile's component count N of 1, 3 or 4. Anything else
// (a profile with another N, Indexed, Separation, DeviceN, Lab, Pattern)
// gives nothing; each caller decides what more it reads.
enum class DeviceFamily { gray, rgb, cmyk };
std::optional<DeviceFamily> device_family(QPDFObjectHandle space);

// False when the JPEG's header can't be read or claims more than four times
// the pixels of the width and height its image dictionary gives: decoding
// such a header's size would cost memory the page never shows.
bool jpeg_fits_dictionary(std::string_view jpeg, std::uint32_t width, std::uint32_t height);

// Saves the whole document. By default libqpdf's writer Flate-compresses
// streams that have no filter and re-encodes LZW/ASCII ones; with
// `keep_stream_data` every stream's bytes are written exactly as they stand.
// Error: libqpdf's description alone.
std::expected<std::string, std::string> save_pdf(QPDF& pdf, bool keep_stream_data = false);

// An image stream's samples as 8-bit gray or RGB, from a single JPEG or
// Flate filter (Flate samples are read as `flate_format`); anything else,
// and data that doesn't decode or is too short, gives nothing.
std::optional<image::Image> decode_image_samples(const QPDFObjectHandle& stream,
                                                 image::PixelFormat flate_format,
                                                 std::uint32_t width, std::uint32_t height);

}  // namespace vno::pdf
