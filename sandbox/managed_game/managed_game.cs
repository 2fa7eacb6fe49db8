// A managed game on the flat binding of velk_api alone, through the C#
// declarations the build generates (VelkNative.cs): it starts the SDK, reaches
// its helpers through the factory, installs a warning callback, reads the
// friend list with the friends' names, opens a voice channel and the friend
// list window, and plays frames until the platform says it is exiting. One
// JSON line per step on standard output; exit status 0 when every step held.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Velk;

static class Game {
  const ulong kDefaultGameId = 2100;
  const ulong kPlayerId = 1001;
  const string kSaveName = "saves/managed.sav";
  const uint kStateExit = 3;
  const int kFriendListWindow = 10;  // EnumVelkWindowType
  const int kMaxFrames = 3000;  // 16 ms apart: the platform's exit comes well before

  static bool failed = false;
  static uint lastState = 0;
  static readonly List<KeyValuePair<int, string>> warnings = new List<KeyValuePair<int, string>>();
  // Held for the whole run: the native side keeps only the function pointers.
  static readonly VelkEventCallback onEvent = OnEvent;
  static readonly VelkWarningMessageCallback onWarning = OnWarning;
  // What the event handler saw, by event id: the records are the SDK's and
  // readable only during the call, so the handler copies what it needs.
  static readonly Dictionary<int, List<string>> seen = new Dictionary<int, List<string>>();
  static readonly List<string> friendNames = new List<string>();
  static ulong createdChannel = 0;
  // The game's id: VELK_SAMPLE_GAME_ID when set, as run_managed_sample.sh
  // hands it to velk_sandbox_run too.
  static readonly ulong kGameId = GameIdFromEnvironment();

  static ulong GameIdFromEnvironment() {
    ulong id;
    string text = Environment.GetEnvironmentVariable("VELK_SAMPLE_GAME_ID");
    return text != null && ulong.TryParse(text, out id) && id != 0 ? id : kDefaultGameId;
  }

  static string Quote(string text) {
    var b = new StringBuilder("\"");
    foreach (char c in text) {
      if (c == '"' || c == '\\') b.Append('\\').Append(c);
      else if (c < ' ') b.AppendFormat("\\u{0:x4}", (int)c);
      else b.Append(c);
    }
    return b.Append('"').ToString();
  }

  // One line per step: {"step": name, "ok": ..., extra fields}.
  static void Step(string name, bool ok, string fields) {
    if (!ok) failed = true;
    Console.WriteLine("{\"step\":" + Quote(name) + ",\"ok\":" + (ok ? "true" : "false") +
                      (fields.Length > 0 ? "," + fields : "") + "}");
    Console.Out.Flush();
  }

  static void Listen(int eventId) {
    seen[eventId] = new List<string>();
    VelkNative.CSharp_CSharpVelkRegisterEvent(eventId, onEvent);
  }

  static ulong IdAt(IntPtr id) { return id != IntPtr.Zero ? VelkNative.CSharp_VelkID_get_id(id) : 0; }

  static void OnEvent(int eventId, IntPtr record) {
    int result = VelkNative.CSharp_EventBase_result_get(record);
    string userData = BindingTexts.CopyText(VelkNative.CSharp_EventBase_user_data_get(record)) ?? "";
    if (seen.ContainsKey(eventId)) seen[eventId].Add(userData + ":" + result);
    switch (eventId) {
      case VelkEventIds.kVelkEventSystemStateChanged:
        lastState = VelkNative.CSharp_VelkSystemStateChanged_state_get(record);
        Step("event", VelkNative.CSharp_EventBase_get_event_id(record) == eventId,
             "\"event_id\":" + eventId + ",\"state\":" + lastState);
        break;
      case VelkEventIds.kVelkEventUsersGetUsersInfo: {
        IntPtr list = VelkNative.CSharp_VelkUsersInfoData_user_info_list_get(record);
        uint n = VelkNative.CSharp_VelkArrayPlayerPersonalInfo_size(list);
        for (uint i = 0; i < n; ++i) {
          IntPtr info = VelkNative.CSharp_VelkArrayPlayerPersonalInfo_Item(list, i);
          friendNames.Add(BindingTexts.CopyText(VelkNative.CSharp_PlayerPersonalInfo_velk_name_get(info)) ?? "");
        }
        break;
      }
      case VelkEventIds.kVelkEventVoiceChannelCreateResult:
        createdChannel = IdAt(VelkNative.CSharp_CreateVoiceChannelResult_voice_channel_id_get(record));
        break;
    }
  }

  static void OnWarning(int level, IntPtr text) {
    lock (warnings) warnings.Add(new KeyValuePair<int, string>(level, BindingTexts.CopyText(text)));
  }

  // Frames until `done` holds or the platform exits; false when it did not hold.
  static bool RunFrames(Func<bool> done, int maxFrames) {
    for (int frame = 0; frame < maxFrames && lastState != kStateExit; ++frame) {
      if (done()) return true;
      VelkNative.CSharp_VelkFireEvents();
      Thread.Sleep(16);
    }
    return done();
  }

  // Writes five bytes, a NUL and a 0xFF among them, to a new cloud file and
  // reads them back through a second open. Result cells come from the
  // binding's NewInt and go back through DeleteInt.
  static void CloudFile(IntPtr storage) {
    byte[] written = { 0x61, 0x00, 0x62, 0xFF, 0x63 };
    IntPtr created = VelkNative.CSharp_NewInt();
    IntPtr writeResult = VelkNative.CSharp_NewInt();
    VelkNative.CSharp_SetInt(created, -1);
    VelkNative.CSharp_SetInt(writeResult, -1);
    IntPtr file = storage != IntPtr.Zero
        ? VelkNative.CSharp_IVelkStorageHelper_CreateFile__SWIG_0(storage, kSaveName, created)
        : IntPtr.Zero;
    uint wrote = 0;
    if (file != IntPtr.Zero) {
      IntPtr bytes = Marshal.AllocHGlobal(written.Length);
      Marshal.Copy(written, 0, bytes, written.Length);
      wrote = VelkNative.CSharp_IVelkFile_Write__SWIG_0(file, bytes, (uint)written.Length, writeResult);
      Marshal.FreeHGlobal(bytes);
      VelkNative.CSharp_IVelkFile_Close(file);
      VelkNative.CSharp_IVelkComponent_Release(VelkNative.CSharp_IVelkFile_SWIGUpcast(file));
    }
    int createdCode = VelkNative.CSharp_GetInt(created);
    int writeCode = VelkNative.CSharp_GetInt(writeResult);
    VelkNative.CSharp_DeleteInt(created);
    VelkNative.CSharp_DeleteInt(writeResult);
    Step("cloud_write", file != IntPtr.Zero && createdCode == 0 && wrote == 5 && writeCode == 0,
         "\"created\":" + createdCode + ",\"written\":" + wrote + ",\"result\":" + writeCode);

    IntPtr opened = storage != IntPtr.Zero
        ? VelkNative.CSharp_IVelkStorageHelper_OpenFile__SWIG_1(storage, kSaveName) : IntPtr.Zero;
    uint size = 0;
    uint read = 0;
    byte[] back = new byte[8];
    bool sameName = false;
    string fileName = "";
    if (opened != IntPtr.Zero) {
      size = VelkNative.CSharp_IVelkFile_GetSize(opened);
      IntPtr bytes = Marshal.AllocHGlobal(back.Length);
      read = VelkNative.CSharp_IVelkFile_Read__SWIG_1(opened, bytes, (uint)back.Length);
      Marshal.Copy(bytes, back, 0, back.Length);
      Marshal.FreeHGlobal(bytes);
      IntPtr first = VelkNative.CSharp_IVelkFile_GetFilename(opened);
      IntPtr second = VelkNative.CSharp_IVelkFile_GetFilename(opened);
      sameName = first != IntPtr.Zero && first == second;
      fileName = BindingTexts.CopyText(first) ?? "";
      VelkNative.CSharp_IVelkFile_Close(opened);
      VelkNative.CSharp_IVelkComponent_Release(VelkNative.CSharp_IVelkFile_SWIGUpcast(opened));
    }
    bool same = read == written.Length;
    for (int i = 0; same && i < written.Length; ++i) same = back[i] == written[i];
    var hex = new StringBuilder();
    for (int i = 0; i < read && i < back.Length; ++i) hex.AppendFormat("{0:x2}", back[i]);
    Step("cloud_read", opened != IntPtr.Zero && size == 5 && same && sameName,
         "\"size\":" + size + ",\"read\":" + Quote(hex.ToString()) +
         ",\"same_name_pointer\":" + (sameName ? "true" : "false") +
         ",\"file_name\":" + Quote(fileName));
  }

  // The friend list after the SDK has loaded it (12010), then the friends'
  // names from the users helper (13501).
  static void Friends(IntPtr factory) {
    IntPtr friends = VelkNative.CSharp_IVelkFactory_VelkFriends(factory);
    // VelkInitialize has started the first load already: busy (10013) or too
    // frequent (10014) mean that load's 12010 is on its way or here.
    int asked = VelkNative.CSharp_IVelkFriends_AsyncUpdateFriendsData(friends, "friends");
    bool changed = (asked == 0 || asked == 10013 || asked == 10014) &&
        RunFrames(() => seen[VelkEventIds.kVelkEventFriendsFriendsListChanged].Count > 0, 600);
    IntPtr list = VelkNative.CSharp_new_VelkArrayVelkFriendInfo__SWIG_0();
    int got = VelkNative.CSharp_IVelkFriends_GetFriendsList(friends, list);
    uint count = VelkNative.CSharp_VelkArrayVelkFriendInfo_size(list);
    IntPtr ids = VelkNative.CSharp_new_VelkArrayVelkID__SWIG_0();
    var idText = new List<string>();
    for (uint i = 0; i < count; ++i) {
      IntPtr id = VelkNative.CSharp_VelkFriendInfo_friend_velk_id_get(
          VelkNative.CSharp_VelkArrayVelkFriendInfo_Item(list, i));
      VelkNative.CSharp_VelkArrayVelkID_push_back(ids, id);
      idText.Add(IdAt(id).ToString());
    }
    VelkNative.CSharp_delete_VelkArrayVelkFriendInfo(list);
    IntPtr users = VelkNative.CSharp_IVelkFactory_VelkUsersHelper(factory);
    int named = count > 0 ? VelkNative.CSharp_IVelkUsersHelper_AsyncGetUsersInfo(users, ids, "names") : -1;
    VelkNative.CSharp_delete_VelkArrayVelkID(ids);
    bool gotNames = named == 0 &&
        RunFrames(() => seen[VelkEventIds.kVelkEventUsersGetUsersInfo].Count > 0, 600);
    var quoted = new List<string>();
    foreach (string n in friendNames) quoted.Add(Quote(n));
    Step("friends", changed && got == 0 && count > 0 && gotNames && friendNames.Count == count,
         "\"update\":" + asked + ",\"changed\":" + (changed ? "true" : "false") +
         ",\"count\":" + count + ",\"ids\":[" + string.Join(",", idText) + "],\"names\":[" +
         string.Join(",", quoted) + "],\"names_result\":" + named);
  }

  // Creates a voice channel and joins it at once (19001, 19003); the handle
  // comes back even where the platform has no voice client (20009 then, and
  // no event follows: run under velk_sandbox_run --voice).
  static void Voice(IntPtr factory) {
    IntPtr voice = VelkNative.CSharp_IVelkFactory_VelkVoiceHelper(factory);
    IntPtr options = VelkNative.CSharp_new_CreateVoiceChannelOption__SWIG_0();
    VelkNative.CSharp_CreateVoiceChannelOption_join_channel_after_created_set(options, 1);
    IntPtr result = VelkNative.CSharp_NewInt();
    VelkNative.CSharp_SetInt(result, -1);
    IntPtr channel = VelkNative.CSharp_IVelkVoiceHelper_AsyncCreateVoiceChannel(
        voice, options, "squad", "voice", result);
    int answered = VelkNative.CSharp_GetInt(result);
    VelkNative.CSharp_DeleteInt(result);
    VelkNative.CSharp_delete_CreateVoiceChannelOption(options);
    bool joined = answered == 0 &&
        RunFrames(() => seen[VelkEventIds.kVelkEventVoiceChannelJoinedResult].Count > 0, 300);
    string name = channel != IntPtr.Zero
        ? BindingTexts.CopyText(VelkNative.CSharp_IVelkVoiceChannel_GetVoiceChannelName(channel)) ?? ""
        : "";
    string created = string.Join(",", seen[VelkEventIds.kVelkEventVoiceChannelCreateResult]);
    string joinedText = string.Join(",", seen[VelkEventIds.kVelkEventVoiceChannelJoinedResult]);
    Step("voice_channel", channel != IntPtr.Zero && name == "squad" && answered == 0 &&
         joined && createdChannel != 0,
         "\"result\":" + answered + ",\"name\":" + Quote(name) + ",\"channel_id\":" + createdChannel +
         ",\"created\":" + Quote(created) + ",\"joined\":" + Quote(joinedText));
    if (channel != IntPtr.Zero) {
      // Leaves the channel when joined, and frees the handle.
      VelkNative.CSharp_IVelkComponent_Release(VelkNative.CSharp_IVelkVoiceChannel_SWIGUpcast(channel));
    }
  }

  // The platform's friend list window; 14000 follows its display message.
  static void FloatingWindow(IntPtr factory) {
    IntPtr window = VelkNative.CSharp_IVelkFactory_VelkFloatingWindow(factory);
    int available = VelkNative.CSharp_IVelkFloatingWindow_IsFloatingWindowAvailable(window);
    int shown = VelkNative.CSharp_IVelkFloatingWindow_AsyncShowVelkFloatingWindow(
        window, kFriendListWindow, "window");
    bool answered = shown == 0 &&
        RunFrames(() => seen[VelkEventIds.kVelkEventShowFloatingWindow].Count > 0, 600);
    Step("floating_window", answered,
         "\"result\":" + shown + ",\"available\":" + available + ",\"events\":" +
         Quote(string.Join(",", seen[VelkEventIds.kVelkEventShowFloatingWindow])));
  }

  static int Main(string[] args) {
    var argv = new List<string> { "velk_managed_game" };
    argv.AddRange(args);
    IntPtr gameId = VelkNative.CSharp_new_VelkGameID__SWIG_1(kGameId);
    IntPtr argvCells = Marshal.AllocHGlobal(IntPtr.Size * (argv.Count + 1));
    var texts = new List<IntPtr>();
    for (int i = 0; i < argv.Count; ++i) {
      byte[] arg = BindingTexts.Utf8(argv[i]);
      IntPtr cell = Marshal.AllocHGlobal(arg.Length);
      Marshal.Copy(arg, 0, cell, arg.Length);
      texts.Add(cell);
      Marshal.WriteIntPtr(argvCells, i * IntPtr.Size, cell);
    }
    Marshal.WriteIntPtr(argvCells, argv.Count * IntPtr.Size, IntPtr.Zero);
    bool prepared = VelkNative.CSharp_VelkPrepareEnvironment(gameId, argv.Count, argvCells) == 1;
    VelkNative.CSharp_delete_VelkGameID(gameId);
    foreach (IntPtr t in texts) Marshal.FreeHGlobal(t);
    Marshal.FreeHGlobal(argvCells);
    Step("prepare", prepared, "");
    if (!prepared) return 1;
    Listen(VelkEventIds.kVelkEventSystemStateChanged);
    Listen(VelkEventIds.kVelkEventFriendsFriendsListChanged);
    Listen(VelkEventIds.kVelkEventUsersGetUsersInfo);
    Listen(VelkEventIds.kVelkEventVoiceChannelCreateResult);
    Listen(VelkEventIds.kVelkEventVoiceChannelJoinedResult);
    Listen(VelkEventIds.kVelkEventShowFloatingWindow);
    Step("initialize", VelkNative.CSharp_VelkInitialize() == 1, "");

    IntPtr factory = VelkNative.CSharp_VelkFactory();
    IntPtr utils = VelkNative.CSharp_IVelkFactory_VelkUtils(factory);
    int installed = utils != IntPtr.Zero
        ? VelkNative.CSharp_IVelkUtils_SetWarningMessageCallback(utils, onWarning) : -1;
    Step("warning_callback", factory != IntPtr.Zero && utils != IntPtr.Zero && installed == 0,
         "\"result\":" + installed);

    const string kNullServer = "velk::IVelkGameServer * jarg1 is null!";
    ulong zone = VelkNative.CSharp_IVelkGameServer_GetZoneID(IntPtr.Zero);
    int level = -1;
    lock (warnings) {
      // The SDK reports its own warnings through the same callback.
      foreach (var w in warnings) {
        if (w.Value == kNullServer) level = w.Key;
      }
    }
    Step("null_object", zone == 0 && level == 0,
         "\"zone_id\":" + zone + ",\"level\":" + level + ",\"text\":" + Quote(kNullServer));

    IntPtr game = VelkNative.CSharp_IVelkFactory_VelkGame(factory);
    IntPtr id = VelkNative.CSharp_IVelkGame_GetGameID(game);
    ulong readId = id != IntPtr.Zero ? VelkNative.CSharp_VelkGameID_get_id(id) : 0;
    VelkNative.CSharp_delete_VelkGameID(id);
    Step("game_id", readId == kGameId, "\"game_id\":" + readId);

    int playing = VelkNative.CSharp_IVelkGame_SetGameDefineGamePlayingState(game, 100);
    Step("playing_state", playing == 0, "\"result\":" + playing);

    IntPtr text = VelkNative.CSharp_new_VelkString__SWIG_0();
    VelkNative.CSharp_IVelkUtils_GetErrorString(utils, 2, text);
    string name = BindingTexts.CopyText(VelkNative.CSharp_VelkString_c_str(text));
    VelkNative.CSharp_delete_VelkString(text);
    Step("error_string", name == "kErrorInvalidParam", "\"text\":" + Quote(name ?? ""));

    IntPtr player = VelkNative.CSharp_IVelkFactory_VelkPlayer(factory);
    int loggedIn = VelkNative.CSharp_IVelkPlayer_AlreadyLoggedIn(player);
    IntPtr playerId = VelkNative.CSharp_IVelkPlayer_GetVelkID(player);
    ulong readPlayer = IdAt(playerId);
    VelkNative.CSharp_delete_VelkID(playerId);
    Step("player", player != IntPtr.Zero && loggedIn == 1 && readPlayer == kPlayerId,
         "\"velk_id\":" + readPlayer + ",\"logged_in\":" + loggedIn);

    CloudFile(VelkNative.CSharp_IVelkFactory_VelkStorageHelper(factory));
    Friends(factory);
    FloatingWindow(factory);
    Voice(factory);

    // Every getter of the factory, by its export, hands out its helper.
    var nulls = new List<string>();
    int getters = 0;
    foreach (var method in typeof(VelkNative).GetMethods()) {
      if (!method.Name.StartsWith("CSharp_IVelkFactory_")) continue;
      ++getters;
      var helper = (IntPtr)method.Invoke(null, new object[] { factory });
      if (helper == IntPtr.Zero) nulls.Add(Quote(method.Name.Substring("CSharp_IVelkFactory_".Length)));
    }
    Step("helpers", getters == 29,
         "\"getters\":" + getters + ",\"null\":[" + string.Join(",", nulls) + "]");

    int frames = 0;
    for (; frames < kMaxFrames && lastState != kStateExit; ++frames) {
      VelkNative.CSharp_VelkFireEvents();
      Thread.Sleep(16);
    }
    Step("frames", lastState == kStateExit, "\"frames\":" + frames + ",\"state\":" + lastState);
    VelkNative.CSharp_VelkFinalize();
    Step("finalize", true, "");
    return failed ? 1 : 0;
  }
}
