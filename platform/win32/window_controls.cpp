/*
 * Builds the main window's form controls from a fixed table on WM_CREATE, keeps their handles, and
 * carries out the view calls that WindowQueue forwards to it. It owns the message font and the QR
 * bitmap it currently shows, and releases both in Destroy. It reports itself as not thread safe,
 * so every call reaches it on the window thread, either queued or made there directly. Create also
 * builds the text strip with the same font, so that font must outlive the strip's controls until
 * Destroy.
 */
#include "platform/win32/window_view.hpp"
#include "platform/win32/window_texts.hpp"

// The form's controls at their fixed places. Window thread only: window.cpp queues every
// call that comes from elsewhere.

namespace platform::win32 {
namespace {

constexpr int kLogBoxId = 10;
constexpr int kPictureId = 11;
constexpr int kLabelId = 12;

struct ControlLayout {
  const wchar_t* control_class;
  const char* text;  // GBK
  DWORD style;
  DWORD extended_style;
  int left, top, width, height;
  int id;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;

// Controls are created in this order, which also sets their tab and z order; their IDs are how
// Create finds them again with GetDlgItem.
const ControlLayout kControls[] = {
    {L"EDIT", "", kChild | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
     WS_EX_CLIENTEDGE, 0, 0, 400, 400, kLogBoxId},                                   // 编辑框1
    {L"STATIC", "", kChild | SS_BITMAP | SS_REALSIZECONTROL, 0, 408, 0, 300, 300, kPictureId},
    {L"BUTTON", "清空记录", kButton, 0, 400, 304, 128, 48, kButtonIdBase + 2},
    {L"BUTTON", "清除数组", kButton, 0, 520, 304, 136, 48, kButtonIdBase + 1},
    {L"BUTTON", "关闭服务", kButton, 0, 400, 352, 128, 48, kButtonIdBase + 4},
    {L"BUTTON", "手动启动服务", kButton | WS_DISABLED, 0, 528, 352, 128, 48, kButtonIdBase + 3},
    {L"STATIC", "标签", kChild, 0, 496, 488, 104, 24, kLabelId},                     // 标签1
};

class ControlsView : public WindowView {
 public:
  bool ThreadSafe() const override { return false; }

  void Create(HWND window) override {
    window_ = window;
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    // If the metrics call fails, font_ stays null and WM_SETFONT is skipped, so the controls keep
    // the system font.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
      font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const ControlLayout& place : kControls) {
      HWND control = CreateWindowExW(
          place.extended_style, place.control_class, WideFromGbk(place.text).c_str(), place.style,
          place.left, place.top, place.width, place.height, window,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(place.id)), instance, nullptr);
      if (control && font_) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);
    }
    // Any control that failed to be created leaves its handle null here; every method below checks
    // for null before using a handle.
    log_ = GetDlgItem(window, kLogBoxId);
    picture_ = GetDlgItem(window, kPictureId);
    label_ = GetDlgItem(window, kLabelId);
    start_ = GetDlgItem(window, kButtonIdBase + 3);
    // The default limit (32K characters) would make appends fail silently after a few
    // hundred connections; the hourly clear is what bounds the log.
    if (log_) SendMessageW(log_, EM_SETLIMITTEXT, 0, 0);
    // The strip's controls are given font_ without owning it; Destroy deletes it.
    CreateTextControls(window, font_);
  }

  void Destroy() override {
    // The picture control lets go of the bitmap before the bitmap is deleted, so it never holds a
    // deleted handle.
    if (picture_) SendMessageW(picture_, STM_SETIMAGE, IMAGE_BITMAP, 0);
    if (bitmap_) DeleteObject(bitmap_);
    if (font_) DeleteObject(font_);
    window_ = log_ = picture_ = label_ = start_ = nullptr;
    bitmap_ = nullptr;
    font_ = nullptr;
  }

  void AppendLog(const std::string& gbk_text) override {
    std::wstring text = WideFromGbk(gbk_text);
    // An empty text is skipped without touching the selection.
    if (!log_ || text.empty()) return;
    // Placing an empty selection at the end and replacing it adds the text without sending the
    // whole log back to the control.
    int end = GetWindowTextLengthW(log_);
    SendMessageW(log_, EM_SETSEL, end, end);
    SendMessageW(log_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  }

  void ClearLog() override {
    if (log_) SetWindowTextW(log_, L"");
  }

  void SetCaption(const std::string& gbk_caption) override {
    if (window_) SetWindowTextW(window_, WideFromGbk(gbk_caption).c_str());
  }

  void ShowQr(const std::string& bmp_bytes, const std::vector<std::string>&) override {
    if (!picture_) return;
    // Bytes that do not form a bitmap give nullptr, which clears the picture. The terminal lines
    // are not used by this view.
    HBITMAP bitmap = BitmapFromBmpBytes(bmp_bytes);
    SendMessageW(picture_, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    if (bitmap_) DeleteObject(bitmap_);  // ours: the control never owns what it is given
    bitmap_ = bitmap;
  }

  void SetStatus(const std::string& gbk_text) override {
    if (label_) SetWindowTextW(label_, WideFromGbk(gbk_text).c_str());
  }

  void EnableStartButton() override {
    if (start_) EnableWindow(start_, TRUE);
  }

  void ShowPhoneText(const std::string& utf8_text) override { ShowPhoneTextInControls(utf8_text); }

  // A read-only edit box is drawn grey by default; the log reads better on white.
  HBRUSH ControlColor(HWND control, HDC dc) override {
    // Only the log box gets the white background; any other control returns nullptr and keeps its
    // default colours.
    if (!log_ || control != log_) return nullptr;
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    return GetSysColorBrush(COLOR_WINDOW);
  }

 private:
  HWND window_ = nullptr;
  HWND log_ = nullptr;
  HWND picture_ = nullptr;
  HWND label_ = nullptr;
  HWND start_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowView> MakeControlsView() { return std::make_unique<ControlsView>(); }

}  // namespace platform::win32
