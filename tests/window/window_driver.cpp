// Drives the program's main window under wine from another process, as a user would:
//   window_driver drop PATH...      posts WM_DROPFILES with a real DROPFILES block
//   window_driver send TEXT         types TEXT into the phones' text field and clicks 发送文字
//   window_driver copy FILE         clicks 复制 and writes the clipboard's text to FILE as UTF-8
//   window_driver read ID FILE      writes the text of control ID to FILE as UTF-8
// Exit 0 on success, 1 when the window or a control is missing, 2 on bad arguments.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kOutgoingId = 201, kSendId = 202, kCopyId = 204;

HWND MainWindow() {
  for (int i = 0; i < 100; ++i) {
    if (HWND window = FindWindowW(L"LanxferMainWindow", nullptr)) return window;
    Sleep(100);
  }
  return nullptr;
}

bool WriteUtf8(const wchar_t* file, const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size,
                      nullptr, nullptr);
  FILE* out = _wfopen(file, L"wb");
  if (!out) return false;
  fwrite(bytes.data(), 1, bytes.size(), out);
  return fclose(out) == 0;
}

int Drop(HWND window, int count, wchar_t** paths) {
  std::wstring list;
  for (int i = 0; i < count; ++i) list += std::wstring(paths[i]) + L'\0';
  list += L'\0';
  const SIZE_T bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->pt = {100, 100};
  drop->fNC = FALSE;
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0) ? 0 : 1;
}

int Send(HWND window, const wchar_t* text) {
  HWND field = GetDlgItem(window, kOutgoingId);
  HWND button = GetDlgItem(window, kSendId);
  if (!field || !button) return 1;
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  SendMessageW(button, BM_CLICK, 0, 0);
  return 0;
}

int Copy(HWND window, const wchar_t* file) {
  HWND button = GetDlgItem(window, kCopyId);
  if (!button) return 1;
  SendMessageW(button, BM_CLICK, 0, 0);
  std::wstring text;
  if (OpenClipboard(nullptr)) {
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
        text = chars;
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
  }
  return WriteUtf8(file, text) ? 0 : 1;
}

int Read(HWND window, int id, const wchar_t* file) {
  HWND control = GetDlgItem(window, id);
  if (!control) return 1;
  std::vector<wchar_t> text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1);
  GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  return WriteUtf8(file, text.data()) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HWND window = MainWindow();
  if (!window) return 1;
  const std::wstring command = argv[1];
  if (command == L"drop" && argc >= 3) return Drop(window, argc - 2, argv + 2);
  if (command == L"send" && argc == 3) return Send(window, argv[2]);
  if (command == L"copy" && argc == 3) return Copy(window, argv[2]);
  if (command == L"read" && argc == 4) return Read(window, _wtoi(argv[2]), argv[3]);
  return 2;
}
