/*
 * Decodes image files or in-memory bytes into RGB rows, and encodes RGB pixels as JPEG. Each
 * public call opens COM for itself, makes a fresh imaging factory and holds every interface in a
 * Com that releases it. Both decoders only open the container. SendFrame then takes frame 0,
 * converts it, shrinks it when needed and hands rows to the sink. EncodeJpeg writes one frame into
 * a memory stream and copies its bytes out.
 */
#include "platform/image_codec.hpp"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <vector>

#include "platform/win32/wide_path.hpp"

// Everything through the Windows Imaging Component: the codecs the system has (JPEG, PNG,
// GIF, BMP, TIFF, ICO; WebP and HEIC where their extensions are installed). No library of
// our own.

namespace platform {
namespace {

// Decoders that cannot stream may hold the whole picture: refuse one that claims more.
constexpr std::uint64_t kMaxSourcePixels = 200ULL * 1000 * 1000;
// Rows fetched per CopyPixels call, so the strip buffer stays at 16 rows whatever the height: a
// 40-row picture is copied as 16, 16 and 8.
constexpr UINT kRowsPerCopy = 16;

// Owns one COM interface pointer.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { return &p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread, whatever it was before: a thread that already has it in
// another mode keeps that mode (WIC works in both).
class ComScope {
 public:
  // A thread already in this mode gets S_FALSE, which counts as success and is balanced by the
  // destructor. A thread in the other mode gets a failure here, so nothing is uninitialised for
  // it.
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

bool MakeFactory(Com<IWICImagingFactory>& factory) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out())));
}

// Premultiplied colour over a white background, where white shows through by 255 - alpha. Alpha 0
// gives 255, alpha 255 leaves the value alone, and alpha 128 with value 50 gives 177. The min caps
// at 255.
std::uint8_t OverWhite(std::uint8_t premultiplied, std::uint8_t alpha) {
  return static_cast<std::uint8_t>(std::min(255, premultiplied + 255 - alpha));
}

// The first frame, turned to premultiplied BGRA (so transparency can be laid over white),
// scaled by the system's scaler to twice the long side when larger (the scaler's own
// filter may be plain sampling; the averaging above it smooths that), handed over in strips.
bool SendFrame(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, int long_side,
               ImageRowSink& sink) {
  Com<IWICBitmapFrameDecode> frame;
  UINT width = 0, height = 0;
  // Only frame 0 is read. An empty frame or one over the pixel limit is refused before any pixels
  // are read, and the product is taken in 64 bits so huge sides cannot wrap.
  if (FAILED(decoder->GetFrame(0, frame.out())) || FAILED(frame->GetSize(&width, &height)) ||
      width == 0 || height == 0 || static_cast<std::uint64_t>(width) * height > kMaxSourcePixels)
    return false;
  Com<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  IWICBitmapSource* source = converter.get();
  Com<IWICBitmapScaler> scaler;
  // With long_side 500 the target is 1000, so 4000 by 3000 becomes 1000 by 750. A picture whose
  // long side is already 1000 or less keeps its size.
  const UINT wanted = static_cast<UINT>(long_side) * 2;
  const UINT long_now = std::max(width, height);
  if (long_now > wanted) {
    // Each side shrinks in proportion, computed in 64 bits, and never to 0: 10000 by 3 with wanted
    // 1000 gives 1000 by 1 rather than 1000 by 0.
    const UINT w = std::max<UINT>(1, static_cast<UINT>(static_cast<std::uint64_t>(width) * wanted / long_now));
    const UINT h = std::max<UINT>(1, static_cast<UINT>(static_cast<std::uint64_t>(height) * wanted / long_now));
    if (FAILED(factory->CreateBitmapScaler(scaler.out())) ||
        FAILED(scaler->Initialize(converter.get(), w, h, WICBitmapInterpolationModeFant)))
      return false;
    source = scaler.get();
    width = w;
    height = h;
  }
  if (!sink.Begin(static_cast<int>(width), static_cast<int>(height))) return false;
  const UINT stride = width * 4;
  std::vector<BYTE> bgra(static_cast<std::size_t>(stride) * kRowsPerCopy);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
  for (UINT top = 0; top < height; top += kRowsPerCopy) {
    const UINT rows = std::min(kRowsPerCopy, height - top);
    const WICRect rect{0, static_cast<INT>(top), static_cast<INT>(width), static_cast<INT>(rows)};
    if (FAILED(source->CopyPixels(&rect, stride, stride * rows, bgra.data()))) return false;
    for (UINT r = 0; r < rows; ++r) {
      const BYTE* from = &bgra[static_cast<std::size_t>(stride) * r];
      for (UINT x = 0; x < width; ++x) {
        const BYTE alpha = from[x * 4 + 3];
        // PBGRA stores blue, green, red, alpha, so bytes 2, 1 and 0 become red, green and blue in
        // the RGB row.
        rgb[x * 3] = OverWhite(from[x * 4 + 2], alpha);
        rgb[x * 3 + 1] = OverWhite(from[x * 4 + 1], alpha);
        rgb[x * 3 + 2] = OverWhite(from[x * 4], alpha);
      }
      // One row of width * 3 bytes per call, top to bottom. The rgb buffer is reused, so its
      // contents change with the next row.
      sink.Row(rgb.data());
    }
  }
  return true;
}

bool WriteQuality(IPropertyBag2* options, int quality) {
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
  VARIANT value{};
  value.vt = VT_R4;
  // The JPEG encoder's ImageQuality takes 0 to 1: quality 85 is written as 0.85, anything under 1
  // as 0.01, and anything above 100 as 1.0.
  value.fltVal = std::clamp(quality, 1, 100) / 100.0f;
  return SUCCEEDED(options->Write(1, &option, &value));
}

// The bytes a memory stream holds.
std::string StreamBytes(IStream* stream) {
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return {};
  std::string bytes(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
  LARGE_INTEGER start{};
  ULONG got = 0;
  // The encoder leaves the position at the end, so reading starts from the beginning. The count in
  // got trims the string if fewer bytes came back.
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) ||
      FAILED(stream->Read(&bytes[0], static_cast<ULONG>(bytes.size()), &got)))
    return {};
  bytes.resize(got);
  return bytes;
}

}  // namespace

bool DecodeImageFile(const std::string& path, int long_side, ImageRowSink& sink) {
  std::wstring wide;
  if (!WidePath(path, wide)) return false;
  // Declared before the holders below, so their Release calls run before CoUninitialize.
  ComScope com;
  Com<IWICImagingFactory> factory;
  Com<IWICBitmapDecoder> decoder;
  return MakeFactory(factory) &&
         SUCCEEDED(factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ,
                                                      WICDecodeMetadataCacheOnDemand,
                                                      decoder.out())) &&
         SendFrame(factory.get(), decoder.get(), long_side, sink);
}

bool DecodeImageBytes(std::string_view bytes, int long_side, ImageRowSink& sink) {
  // The size must fit the DWORD the memory stream takes. Empty input is refused before COM is
  // touched.
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return false;
  ComScope com;
  Com<IWICImagingFactory> factory;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  return MakeFactory(factory) && SUCCEEDED(factory->CreateStream(stream.out())) &&
         SUCCEEDED(stream->InitializeFromMemory(
             reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
             static_cast<DWORD>(bytes.size()))) &&
         SUCCEEDED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                    WICDecodeMetadataCacheOnDemand,
                                                    decoder.out())) &&
         SendFrame(factory.get(), decoder.get(), long_side, sink);
}

std::string EncodeJpeg(const std::uint8_t* rgb, int width, int height, int quality) {
  if (width <= 0 || height <= 0) return {};
  ComScope com;
  Com<IWICImagingFactory> factory;
  Com<IStream> memory;
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  if (!MakeFactory(factory) || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, memory.out())) ||
      FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.out())) ||
      FAILED(encoder->Initialize(memory.get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.out(), options.out())))
    return {};
  WriteQuality(options.get(), quality);  // the encoder's default quality will do otherwise
  // SetPixelFormat may answer with another format the encoder prefers. Anything but 24-bit BGR is
  // refused, because the buffer below is laid out only that way.
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (FAILED(frame->Initialize(options.get())) ||
      FAILED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) ||
      FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
    return {};
  const UINT stride = static_cast<UINT>(width) * 3;
  // rgb must hold width * height * 3 bytes with rows packed without padding. Red and blue swap per
  // pixel, so (10, 20, 30) becomes (30, 20, 10).
  std::vector<BYTE> bgr(static_cast<std::size_t>(stride) * height);
  for (std::size_t i = 0; i < bgr.size(); i += 3) {
    bgr[i] = rgb[i + 2];
    bgr[i + 1] = rgb[i + 1];
    bgr[i + 2] = rgb[i];
  }
  if (FAILED(frame->WritePixels(static_cast<UINT>(height), stride,
                                static_cast<UINT>(bgr.size()), bgr.data())) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit()))
    return {};
  return StreamBytes(memory.get());
}

}  // namespace platform
