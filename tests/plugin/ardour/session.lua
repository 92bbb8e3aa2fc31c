-- Quillorn FX in an Ardour session, run headless by ardour7-lua on the
-- "None (Dummy)" backend. One step a run (Ardour 7.3 does not survive a second
-- export in one process):
--
--   session.lua create <folder>
--     a session "fx" with a mono track and a stereo track, both with Strict I/O
--     (as Ardour's Add Track dialog makes them), each playing the known test
--     signal into Quillorn FX
--   session.lua export <folder> <export folder> <Mono|Stereo> <on|off|bypassed> [save]
--     the first three seconds of the named track alone, with Quillorn FX processing
--     (on), taken out of the signal path (off, the dry reference) or bypassed by
--     its bypass parameter; then the session is saved when asked
--
-- "session: done" is printed once the step did all it had to (the session saved,
-- the export written).
local step, folder = arg[1], arg[2]
local kSeconds = 3
local kRate = 48000

AudioEngine:set_backend ("None (Dummy)", "", "")

local function quillorn_processors (route)
	local found = {}
	local i = 0
	while true do
		local p = route:nth_processor (i)
		if p:isnil () then break end
		if p:display_name () == "Quillorn FX" then table.insert (found, p) end
		i = i + 1
	end
	return found
end

if step == "create" then
	assert (create_session (folder, "fx", kRate), "no session")
	for _, t in ipairs ({ { "Mono", 1 }, { "Stereo", 2 } }) do
		local track = Session:new_audio_track (t[2], 2, nil, 1, t[1], ARDOUR.PresentationInfo.max_order,
		                                       ARDOUR.TrackMode.Normal, true, false):front ()
		track:set_strict_io (true)
		local signal = ARDOUR.LuaAPI.new_luaproc (Session, "Quillorn Test Signal")
		assert (not signal:isnil (), "no test signal")
		track:add_processor_by_index (signal, 0, nil, true)
		local fx = ARDOUR.LuaAPI.new_plugin (Session, "Quillorn FX", ARDOUR.PluginType.VST3, "")
		assert (not fx:isnil (), "Ardour does not know Quillorn FX")
		assert (track:add_processor_by_index (fx, 1, nil, true) == 0, "Quillorn FX was not inserted")
		local pi = fx:to_insert ()
		print (string.format ("session: %s track, Quillorn FX %d in / %d out, plug-in %d in / %d out",
		                      t[1], fx:input_streams ():n_audio (), fx:output_streams ():n_audio (),
		                      pi:natural_input_streams ():n_audio (), pi:natural_output_streams ():n_audio ()))
	end
	Session:save_state ("", false, false, false, false, false)
	print ("session: done")
	close_session ()
	return
end

assert (step == "export", "unknown step " .. tostring (step))
local out, only, fx, save = arg[3], arg[4], arg[5], arg[6] == "save"
assert (load_session (folder, "fx"), "no session in " .. folder)
for route in Session:get_routes ():iter () do
	if not route:to_track ():isnil () then
		for _, p in ipairs (quillorn_processors (route)) do
			if fx == "off" then
				p:deactivate ()
			else
				p:activate ()
				-- Ardour's own switch: the plug-in's designated bypass parameter.
				p:to_insert ():enable (fx ~= "bypassed")
			end
		end
		local mine = route:name () == only
		route:mute_control ():set_value (mine and 0 or 1, PBD.GroupControlDisposition.NoGroup)
	end
end
-- The engine applies the mutes in its next cycle, which a busy machine delays: the
-- export, which runs from the start of the session, waits for them (at most 5 s).
for _ = 1, 500 do
	local settled = true
	for route in Session:get_routes ():iter () do
		if not route:to_track ():isnil () then
			local want = route:name () == only and 0 or 1
			if route:mute_control ():get_value () ~= want then settled = false end
		end
	end
	if settled then break end
	ARDOUR.LuaAPI.usleep (10000)
end

local export = Session:simple_export ()
export:set_folder (out)
export:set_name ("export")
export:set_range (0, kRate * kSeconds)
assert (export:set_preset ("6b0d8a2e-2d51-4c55-9d52-7a61f0e0a001"), "no export preset")
assert (export:run_export (), "the export failed")
if save then Session:save_state ("", false, false, false, false, false) end
print ("session: done")
close_session ()
