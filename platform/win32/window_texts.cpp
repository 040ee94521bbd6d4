/*
 * Builds the text strip beneath the form's controls and handles its two buttons and files dropped
 * on the window. The file-level strip holds the window, the field handles and the newest phone
 * text, and it is used only on the window thread. CreateTextControls must run first, because
 * MakeControl parents every control on strip.window. Send reads the outgoing field as UTF-8 for
 * text_entered and then clears it. Copy puts the kept CR LF text on the clipboard. Dropped paths
 * are converted to GBK for files_dropped.
 */
#include "platform/win32/window_texts.hpp"

#include <shellapi.h>

#include <vector>

#include "platform/encoding.hpp"
#include "platform/win32/window_view.hpp"

namespace platform::win32 {
namespace {

constexpr int kOutgoingId = 201;
constexpr int kSendId = 202;
constexpr int kIncomingId = 203;
constexpr int kCopyId = 204;
constexpr int kStripTop = 404;  // the form's controls end at 400

struct TextStrip {
  HWND window = nullptr;
  HWND outgoing = nullptr;
  HWND incoming = nullptr;
  HWND copy = nullptr;
  std::wstring phone_text;  // CR LF line ends, as the clipboard wants them
};

TextStrip strip;  // window thread only

// Uses strip.window as parent, so strip.window must already be set.
HWND MakeControl(const wchar_t* control_class, const char* gbk_text, DWORD style, DWORD extended,
                 int left, int top, int width, int height, int id, HFONT font) {
  HWND control = CreateWindowExW(extended, control_class, WideFromGbk(gbk_text).c_str(),
                                 WS_CHILD | WS_VISIBLE | style, left, top, width, height,
                                 strip.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
  if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  return control;
}

std::wstring WideFromUtf8(const std::string& utf8) {
  // wchar_t is 16 bits on Windows, so each UTF-16 unit is copied across one to one.
  const std::u16string units = ToUtf16Units(utf8, kUtf8CodePage);
  return std::wstring(units.begin(), units.end());
}

std::string Utf8FromWide(const std::wstring& wide) {
  return FromUtf16Units(std::u16string(wide.begin(), wide.end()), kUtf8CodePage);
}

// Adds a CR only before a lone LF, so "a\nb\r\nc" becomes "a\r\nb\r\nc" and an existing CR LF is
// not doubled.
std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

// One line for the field: line ends and other controls as spaces.
std::wstring OneLine(const std::wstring& text) {
  std::wstring line = text;
  for (wchar_t& c : line) {
    // Every unit below 0x20 becomes a space, so "a\r\nb" shows as "a  b", with two spaces.
    if (c < 0x20) c = L' ';
  }
  return line;
}

void SendOutgoing(const WindowEvents& events) {
  const int length = GetWindowTextLengthW(strip.outgoing);
  if (length <= 0) return;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  // The buffer has room for the terminator, and the string is then cut to the count actually
  // copied.
  text.resize(static_cast<std::size_t>(GetWindowTextW(strip.outgoing, &text[0], length + 1)));
  if (text.empty()) return;
  if (events.text_entered) events.text_entered(Utf8FromWide(text));
  // The field is cleared even when no handler is set.
  SetWindowTextW(strip.outgoing, L"");
}

// Only this click ever puts a phone's text on the clipboard.
void CopyIncoming() {
  // With no text, or the clipboard held by another window, nothing is copied and the button label
  // stays as it is.
  if (strip.phone_text.empty() || !OpenClipboard(strip.window)) return;
  EmptyClipboard();
  // The count includes the terminating null that CF_UNICODETEXT text needs.
  const std::size_t bytes = (strip.phone_text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* place = GlobalLock(memory)) {
      CopyMemory(place, strip.phone_text.c_str(), bytes);
      GlobalUnlock(memory);
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);  // else the system owns it
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
  // ShowPhoneTextInControls puts the plain label back when the next text arrives.
  SetWindowTextW(strip.copy, WideFromGbk("已复制").c_str());
}

}  // namespace

void CreateTextControls(HWND window, HFONT font) {
  // Drops any handles and text left from an earlier window.
  strip = TextStrip();
  strip.window = window;
  MakeControl(L"STATIC", "发给手机：", SS_RIGHT, 0, 0, kStripTop + 6, 76, 22, 0, font);
  strip.outgoing = MakeControl(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 80,
                               kStripTop + 2, 500, 28, kOutgoingId, font);
  MakeControl(L"BUTTON", "发送文字", WS_TABSTOP | BS_PUSHBUTTON, 0, 588, kStripTop, 112, 32, kSendId, font);
  MakeControl(L"STATIC", "手机发来：", SS_RIGHT, 0, 0, kStripTop + 42, 76, 22, 0, font);
  strip.incoming = MakeControl(L"EDIT", "", ES_AUTOHSCROLL | ES_READONLY, WS_EX_CLIENTEDGE, 80,
                               kStripTop + 38, 500, 28, kIncomingId, font);
  strip.copy = MakeControl(L"BUTTON", "复制", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 0, 588,
                           kStripTop + 36, 112, 32, kCopyId, font);
  // Lifts the edit controls' default 32K character limit in both fields.
  if (strip.outgoing) SendMessageW(strip.outgoing, EM_SETLIMITTEXT, 0, 0);
  if (strip.incoming) SendMessageW(strip.incoming, EM_SETLIMITTEXT, 0, 0);
  // Without this the window receives no WM_DROPFILES.
  DragAcceptFiles(window, TRUE);
}

bool TextControlsCommand(WPARAM wparam, const WindowEvents& events) {
  const int id = LOWORD(wparam);
  // Only clicks on Send or Copy are claimed; anything else returns false for the caller to handle.
  if (HIWORD(wparam) != BN_CLICKED || (id != kSendId && id != kCopyId)) return false;
  if (id == kSendId) SendOutgoing(events);
  if (id == kCopyId) CopyIncoming();
  return true;
}

void DroppedFiles(HDROP drop, const WindowEvents& events) {
  std::vector<std::string> paths;
  // Index 0xFFFFFFFF asks DragQueryFileW for the number of files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring wide(length + 1, L'\0');
    wide.resize(DragQueryFileW(drop, i, &wide[0], length + 1));
    std::string gbk;
    if (!Utf16ToMultiByte(std::u16string(wide.begin(), wide.end()), kGbkCodePage,
                          Conversion::kStrict, gbk)) {
      // A path with characters that GBK lacks becomes "". It stays in the list, so the positions
      // still follow the drop order.
      gbk.clear();
    }
    paths.push_back(gbk);
  }
  // The drop handle is released before the event runs, and no event fires for an empty drop.
  DragFinish(drop);
  if (!paths.empty() && events.files_dropped) events.files_dropped(paths);
}

void ShowPhoneTextInControls(const std::string& utf8) {
  if (!strip.incoming) return;
  const std::wstring text = WideFromUtf8(utf8);
  strip.phone_text = WithCrLf(text);
  SetWindowTextW(strip.incoming, OneLine(text).c_str());
  SetWindowTextW(strip.copy, WideFromGbk("复制").c_str());
  // Copy is enabled only when there is text, and its label is reset from the copied state.
  EnableWindow(strip.copy, !strip.phone_text.empty());
}

}  // namespace platform::win32
