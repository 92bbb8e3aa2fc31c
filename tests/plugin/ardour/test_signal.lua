ardour {
	["type"]    = "dsp",
	name        = "Quillorn Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Quillorn",
	description = [[A known signal on every channel, a function of the session position alone, so every export of a range holds the same samples]]
}

-- Any number of channels, as many out as in: the track's own width.
function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

-- Channel c: a sine of its own frequency plus a little noise from an integer hash of
-- the position (different in every channel, so a swapped or dropped channel shows).
function dsp_run (ins, outs, n_samples)
	local pos = Session:transport_sample ()
	for c = 1, #outs do
		local o = outs[c]:array ()
		for s = 1, n_samples do
			local t = pos + s - 1
			local hash = (t * 1103515245 + 12345 * c) % 2147483648
			o[s] = 0.25 * math.sin (t * (0.01 + 0.013 * c)) + (hash / 2147483648 - 0.5) * 0.2
		end
	end
end
