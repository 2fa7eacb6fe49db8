// Texts across the flat binding, for the managed programs of this tree:
// arguments go in as NUL-terminated UTF-8, results are copied out at once.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class BindingTexts {
  public static byte[] Utf8(string text) {
    byte[] bytes = Encoding.UTF8.GetBytes(text);
    byte[] terminated = new byte[bytes.Length + 1];
    Array.Copy(bytes, terminated, bytes.Length);
    return terminated;
  }

  // Copies the NUL-terminated UTF-8 text at `text`, which the binding keeps
  // readable only until its record, object or thread moves on.
  public static string CopyText(IntPtr text) {
    if (text == IntPtr.Zero) return null;
    int length = 0;
    while (Marshal.ReadByte(text, length) != 0) ++length;
    byte[] bytes = new byte[length];
    Marshal.Copy(text, bytes, 0, length);
    return Encoding.UTF8.GetString(bytes);
  }
}
