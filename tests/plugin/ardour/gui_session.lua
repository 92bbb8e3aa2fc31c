-- The session of the GUI test, made headless by ardour7-lua on the JACK server the
-- test runs (the engine Ardour's GUI then starts by itself): "fx" with one stereo
-- track through Quillorn FX.
--
--   gui_session.lua <folder>
-- "session: done" is printed once it is saved.
local folder = arg[1]
AudioEngine:set_backend ("JACK", "", "")
assert (create_session (folder, "fx", 48000), "no session")
local track = Session:new_audio_track (2, 2, nil, 1, "Stereo", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true, false):front ()
local fx = ARDOUR.LuaAPI.new_plugin (Session, "Quillorn FX", ARDOUR.PluginType.VST3, "")
assert (not fx:isnil (), "Ardour does not know Quillorn FX")
assert (track:add_processor_by_index (fx, 0, nil, true) == 0, "Quillorn FX was not inserted")
Session:save_state ("", false, false, false, false, false)
print ("session: done")
close_session ()
