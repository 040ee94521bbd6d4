#pragma once
#include <string>

// Whether any device other than this PC has connected since the last start: the silence
// notice is said only when none has. Thread safe.

namespace diagnosis {

/// Connection admission, for every accepted connection.
void NoteConnection(const std::string& remote, const std::string& local);
/// At a start: from now on only new visits count.
void ForgetVisits();
bool OtherDeviceConnected();

}  // namespace diagnosis
