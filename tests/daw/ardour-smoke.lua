-- TAMO in a real DAW: Ardour's headless Lua session with the "None (Dummy)" backend.
-- ardour-smoke.sh runs it twice, each time in a fresh ardour7-lua process:
--
--   ardour7-lua ardour-smoke.lua create <session folder>
--       a new session, a stereo audio track with TAMO, roll, stop, save, close;
--       the saved session holds TAMO with its default selection
--
--   ardour7-lua ardour-smoke.lua reopen <session folder>
--       a selection is written into the saved session, which is then opened: TAMO
--       is on the track, takes the selection, passes audio, and hands the same
--       selection back when the session is saved again
--
--   ardour7-lua ardour-smoke.lua layouts <session folder>
--       noise recorded from the backend's inputs gives a mono and a stereo region; a copy
--       plays on each kind of track Ardour offers (mono and stereo, with and without strict
--       I/O): with TAMO on it the track's output peaks where the region does, and a take
--       armed through TAMO's test hooks holds the region, sample for sample. Then the same
--       on a strict mono track made stereo while armed and back, one TAMO joins while the
--       transport rolls, and one deactivated and activated again, and bypassed; the session
--       is saved with TAMO on the strict mono track
--
--   ardour7-lua ardour-smoke.lua layouts-reopen <session folder>
--       that session opened again: its TAMO passes the audio and records the region
--
-- The layouts phases reach the hooks through hook-bridge.c, preloaded by ardour-smoke.sh,
-- which names its request folder in TAMO_HOOK_FOLDER. TAMO's app folder points at a port
-- where nothing answers: each take's upload is refused and the take stays in the temp
-- folder ($TMPDIR), where it is read and then removed.
--
-- Any failed check raises an error, which makes ardour7-lua exit with status 1.

local phase, folder = arg[1], arg[2]
local sessionName = "tamo-smoke"
local sessionFile = folder .. "/" .. sessionName .. ".ardour"
local processorClassId = "ABCDEF019182FAEB486C626B54616D6F"
local bypassParameterId = "1652125811" -- 'byps'

local function check (condition, message)
	if not condition then error (message, 2) end
end

local function readFile (path)
	local f = assert (io.open (path, "rb"))
	local data = f:read ("a")
	f:close ()
	return data
end

local function writeFile (path, data)
	local f = assert (io.open (path, "wb"))
	f:write (data)
	f:close ()
end

---------------------------------------------------------------------------------------
-- Base64, as Ardour writes the plug-in's state into the session file.

local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

local function base64Decode (text)
	text = text:gsub ("[^%w%+/=]", "")
	local out = {}
	for i = 1, #text, 4 do
		local n, pad = 0, 0
		for j = 0, 3 do
			local c = text:sub (i + j, i + j)
			local v = alphabet:find (c, 1, true)
			if c == "=" or v == nil then pad = pad + 1; v = 1 end
			n = n * 64 + (v - 1)
		end
		local bytes = string.char ((n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff)
		out[#out + 1] = bytes:sub (1, 3 - pad)
	end
	return table.concat (out)
end

local function base64Encode (data)
	local out = {}
	for i = 1, #data, 3 do
		local a, b, c = data:byte (i, i + 2)
		local n = (a << 16) | ((b or 0) << 8) | (c or 0)
		local chars = {}
		for j = 3, 0, -1 do
			local v = (n >> (6 * j)) & 0x3f
			chars[#chars + 1] = alphabet:sub (v + 1, v + 1)
		end
		if c == nil then chars[4] = "=" end
		if b == nil then chars[3] = "=" end
		out[#out + 1] = table.concat (chars)
	end
	return table.concat (out)
end

---------------------------------------------------------------------------------------
-- The VST3 preset container in which Ardour keeps a VST3 plug-in's state:
-- "VST3", version, the class ID in ASCII, the offset of a chunk list; the chunks; the
-- list ("List", count, then per chunk its ID, offset and size). The component's own
-- state is the chunk "Comp".

local function parseContainer (data)
	check (data:sub (1, 4) == "VST3", "TAMO's saved state is not a VST3 preset container")
	local listOffset = string.unpack ("<i8", data, 41)
	check (data:sub (listOffset + 1, listOffset + 4) == "List", "the VST3 state has no chunk list")
	local count = string.unpack ("<i4", data, listOffset + 5)
	local chunks = {}
	for i = 0, count - 1 do
		local at = listOffset + 9 + 20 * i
		local id, offset, size = string.unpack ("<c4i8i8", data, at)
		chunks[#chunks + 1] = { id = id, data = data:sub (offset + 1, offset + size) }
	end
	return { classId = data:sub (9, 40), chunks = chunks }
end

local function buildContainer (container)
	local body, list = {}, {}
	local offset = 48
	for _, chunk in ipairs (container.chunks) do
		body[#body + 1] = chunk.data
		list[#list + 1] = string.pack ("<c4i8i8", chunk.id, offset, #chunk.data)
		offset = offset + #chunk.data
	end
	return "VST3" .. string.pack ("<i4", 1) .. container.classId .. string.pack ("<i8", offset)
		.. table.concat (body) .. "List" .. string.pack ("<i4", #list) .. table.concat (list)
end

local function componentChunk (container)
	for _, chunk in ipairs (container.chunks) do
		if chunk.id == "Comp" then return chunk end
	end
	error ("the VST3 state has no component chunk")
end

---------------------------------------------------------------------------------------
-- The plug-in's own bytes: a juce::ValueTree stream "TAMO" with its four properties,
-- followed by JUCE's private block that ends in "JUCEPrivateData".

local function compressedInt (value)
	if value == 0 then return "\0" end
	local bytes = {}
	local n = value
	while n > 0 do bytes[#bytes + 1] = string.char (n & 0xff); n = n >> 8 end
	return string.char (#bytes) .. table.concat (bytes)
end

local function readCompressedInt (data, pos)
	local size = data:byte (pos)
	local value = 0
	for i = size & 0x7f, 1, -1 do value = (value << 8) | data:byte (pos + i) end
	if size & 0x80 ~= 0 then value = -value end
	return value, pos + 1 + (size & 0x7f)
end

local function readText (data, pos)
	local stop = data:find ("\0", pos, true)
	return data:sub (pos, stop - 1), stop + 1
end

-- Property values as juce::var writes them: text (5), double (4), true (2), false (3).
local function encodeValue (value)
	if type (value) == "string" then
		return compressedInt (#value + 2) .. "\5" .. value .. "\0"
	elseif type (value) == "number" then
		return compressedInt (9) .. "\4" .. string.pack ("<d", value)
	else
		return compressedInt (1) .. (value and "\2" or "\3")
	end
end

local function encodeTree (typeName, properties)
	local out = { typeName .. "\0", compressedInt (#properties) }
	for _, property in ipairs (properties) do
		out[#out + 1] = property[1] .. "\0" .. encodeValue (property[2])
	end
	out[#out + 1] = compressedInt (0)
	return table.concat (out)
end

-- Returns the tree's type, its properties in order ({ name, value, kind }) and the bytes after it.
local function decodeTree (data)
	local typeName, pos = readText (data, 1)
	local count
	count, pos = readCompressedInt (data, pos)
	local properties = {}
	for _ = 1, count do
		local name, size, value, kind
		name, pos = readText (data, pos)
		size, pos = readCompressedInt (data, pos)
		local marker = data:byte (pos)
		if marker == 5 then kind, value = "text", data:sub (pos + 1, pos + size - 2)
		elseif marker == 4 then kind, value = "double", string.unpack ("<d", data, pos + 1)
		elseif marker == 2 or marker == 3 then kind, value = "bool", marker == 2
		else kind = "other " .. tostring (marker) end
		properties[#properties + 1] = { name, value, kind }
		pos = pos + size
	end
	local children
	children, pos = readCompressedInt (data, pos)
	check (children == 0, "TAMO's state tree has children")
	return typeName, properties, data:sub (pos)
end

local function checkSelection (componentState, expected)
	local typeName, properties, rest = decodeTree (componentState)
	check (typeName == "TAMO", "TAMO's state tree is of type " .. typeName)
	local kinds = { "text", "text", "double", "bool" }
	check (#properties == #expected, "TAMO's state has " .. #properties .. " properties")
	for i, property in ipairs (properties) do
		check (property[1] == expected[i][1], "property " .. i .. " is " .. property[1])
		check (property[3] == kinds[i], property[1] .. " is stored as " .. property[3])
		check (property[2] == expected[i][2], property[1] .. " is " .. tostring (property[2]))
	end
	check (rest:sub (-15) == "JUCEPrivateData", "TAMO's state lacks JUCE's private block")
end

---------------------------------------------------------------------------------------
-- TAMO's processor in the saved session file.

local function findTamo (xml)
	local opening, body = xml:match ('(<Processor [^>]-name="TAMO"[^>]->)(.-)</Processor>')
	check (opening ~= nil, "the saved session has no TAMO processor")
	check (opening:find ('type="vst3"', 1, true), "TAMO is not stored as a VST3 plug-in")
	check (opening:find ('unique-id="' .. processorClassId .. '"', 1, true), "TAMO is stored with another class ID")

	local ports = {}
	for id in body:gmatch ('<Port id="(%d+)"') do ports[#ports + 1] = id end
	check (#ports == 1 and ports[1] == bypassParameterId, "TAMO's only parameter is not Bypass")

	local chunk = body:match ("<chunk>(.-)</chunk>")
	check (chunk ~= nil, "TAMO's state is missing from the session")
	return chunk
end

local function rollAndStop ()
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 100 do
		if Session:transport_rolling () then break end
		ARDOUR.LuaAPI.usleep (10000)
	end
	check (Session:transport_rolling (), "the transport does not roll")
	ARDOUR.LuaAPI.usleep (300000)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 100 do
		if not Session:transport_rolling () then break end
		ARDOUR.LuaAPI.usleep (10000)
	end
	check (not Session:transport_rolling (), "the transport does not stop")
	check (Session:transport_sample () > 0, "the transport did not move")
end

local function tamoOnTrack ()
	local route = Session:route_by_name ("Vocal")
	check (not route:isnil (), "the track is gone")
	local processor = route:nth_plugin (0)
	check (not processor:isnil (), "the track has no plug-in")
	check (processor:name () == "TAMO", "the track's plug-in is " .. processor:name ())
	check (processor:active (), "TAMO is not active")
	return processor
end

---------------------------------------------------------------------------------------
-- Track layouts: what a track plays passes through TAMO, and a take holds it.

-- Asks TAMO's test hooks (through hook-bridge.c): "arm" arms the newest TAMO as the window
-- would (0 when armed), "state" reads its recorder's state.
local function askTamo (request)
	local hooks = os.getenv ("TAMO_HOOK_FOLDER")
	check (hooks ~= nil, "TAMO_HOOK_FOLDER is not set: run this phase through ardour-smoke.sh")
	local answerFile = hooks .. "/answer"
	os.remove (answerFile)
	writeFile (hooks .. "/request.new", request)
	check (os.rename (hooks .. "/request.new", hooks .. "/request"), "the hook request could not be made")

	for _ = 1, 1000 do
		local f = io.open (answerFile, "rb")
		if f then
			local answer = tonumber (f:read ("a"))
			f:close ()
			os.remove (answerFile)
			return answer
		end
		ARDOUR.LuaAPI.usleep (10000)
	end
	error ("TAMO's test hooks did not answer \"" .. request .. "\" (is hook-bridge preloaded?)", 2)
end

local recorderStates = { [0] = "idle", "armed", "recording", "sending", "stopping", "failed" }

local function waitForRecorder (wanted, what)
	local state
	for _ = 1, 1000 do
		state = askTamo ("state")
		if state == wanted then return end
		ARDOUR.LuaAPI.usleep (10000)
	end
	error (what .. ": TAMO's recorder stayed " .. tostring (recorderStates[state] or state)
		.. " instead of becoming " .. recorderStates[wanted], 2)
end

-- A WAV file's channels as arrays of samples in [-1, 1]: 32-bit float, 24- or 16-bit PCM.
local function readWav (path)
	local data = readFile (path)
	check (data:sub (1, 4) == "RIFF" and data:sub (9, 12) == "WAVE", path .. " is not a WAV file")
	local format, channels, bits, body
	local pos = 13
	while pos + 7 <= #data do
		local id, size = data:sub (pos, pos + 3), string.unpack ("<I4", data, pos + 4)
		if id == "fmt " then
			format, channels = string.unpack ("<I2I2", data, pos + 8)
			bits = string.unpack ("<I2", data, pos + 22)
			if format == 0xfffe then format = string.unpack ("<I2", data, pos + 32) end
		elseif id == "data" then
			body = data:sub (pos + 8, pos + 7 + size)
		end
		pos = pos + 8 + size + size % 2
	end
	check (channels ~= nil and channels > 0 and body ~= nil, path .. " holds no audio")

	local code, scale
	if format == 3 and bits == 32 then code, scale = "<f", 1.0
	elseif format == 1 and (bits == 24 or bits == 16) then code, scale = "<i" .. (bits // 8), 1 << (bits - 1)
	else error (path .. ": WAV format " .. tostring (format) .. " with " .. tostring (bits) .. " bits") end

	local width = bits // 8
	local out = {}
	for c = 1, channels do out[c] = {} end
	local at = 1
	for i = 1, #body // (width * channels) do
		for c = 1, channels do
			out[c][i] = string.unpack (code, body, at) / scale
			at = at + width
		end
	end
	return out
end

local function peakDb (samples)
	local peak = 0
	for _, x in ipairs (samples) do peak = math.max (peak, math.abs (x)) end
	return peak > 0 and 20 * math.log (peak, 10) or -math.huge
end

local function firstSound (samples)
	for i, x in ipairs (samples) do
		if math.abs (x) > 0.001 then return i end
	end
	return nil
end

-- The take holds the channels the track played (sources, one per channel of the take), sample
-- for sample as 24 bits keep them: the whole region, and silence before and after it.
local function checkTake (what, take, sources)
	check (#take == #sources, what .. ": the take has " .. #take .. " channels, the track played " .. #sources)
	for c, source in ipairs (sources) do
		check (firstSound (take[c]) ~= nil, what .. ": channel " .. c .. " of the take is silent")
	end

	-- Where the region begins in the take: where the take holds a stretch of its first channel.
	local offset
	for k = 0, #take[1] - #sources[1] do
		local matches = true
		for i = 1, 64 do
			if math.abs (take[1][k + i] - sources[1][i]) > 2.0e-7 then matches = false; break end
		end
		if matches then offset = k; break end
	end
	check (offset ~= nil, what .. ": the region is not in the take")

	for c, source in ipairs (sources) do
		check (#take[c] >= #source + offset, what .. ": the take ends inside the region")
		for n, got in ipairs (take[c]) do
			local expected = source[n - offset] or 0.0
			if math.abs (got - expected) > 2.0e-7 then
				error (string.format ("%s: channel %d of the take holds %.8f at %d, the track played %.8f",
					what, c, got, n, expected), 2)
			end
		end
	end
end

-- The track's output (its meter, after TAMO and the unity fader) peaked where the region does.
local function checkOutput (what, track, peaks)
	local meter = track:peak_meter ()
	check (meter:input_streams ():n_audio () == #peaks,
		what .. ": the track meters " .. meter:input_streams ():n_audio () .. " channels, not " .. #peaks)
	for c, expected in ipairs (peaks) do
		local level = meter:meter_level (c - 1, ARDOUR.MeterType.MeterMaxPeak)
		check (math.abs (level - expected) < 0.01,
			string.format ("%s: channel %d of the track's output peaked at %.2f dBFS, the region at %.2f dBFS",
				what, c, level, expected))
	end
end

local function locateToStart ()
	-- Asked again now and then: Ardour drops a locate that comes while it still finishes a stop.
	for i = 0, 499 do
		if i % 50 == 0 then
			Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
		end
		ARDOUR.LuaAPI.usleep (10000)
		if Session:transport_sample () == 0 and not Session:transport_rolling () then break end
	end
	check (Session:transport_sample () == 0 and not Session:transport_rolling (),
		"the transport did not go back to the start (it is at " .. Session:transport_sample ()
		.. (Session:transport_rolling () and ", rolling)" or ")"))
end

local function roll (microseconds)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 100 do
		if Session:transport_rolling () then break end
		ARDOUR.LuaAPI.usleep (10000)
	end
	check (Session:transport_rolling (), "the transport does not roll")
	ARDOUR.LuaAPI.usleep (microseconds)
end

local function stop ()
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 100 do
		if not Session:transport_rolling () then break end
		ARDOUR.LuaAPI.usleep (10000)
	end
	check (not Session:transport_rolling (), "the transport does not stop")
end

-- The region lies at 200 ms, once Ardour's fade-in of a starting transport is over, and lasts
-- about 300 ms; a take is sent only from a second on.
local regionStart = 9600
local rollMicroseconds = 1150000

-- Plays the track from the start, over the whole region, with the meter's peak reset first.
local function playThrough (track)
	locateToStart ()
	track:peak_meter ():reset_max ()
	roll (rollMicroseconds)
	stop ()
end

-- The one take in the temp folder, where a take stays when its upload fails.
local function takeFile (what)
	local folder = os.getenv ("TMPDIR")
	check (folder ~= nil, "TMPDIR is not set")
	local listing = assert (io.popen ('ls -1 "' .. folder .. '"'))
	local found = {}
	for name in listing:lines () do
		if name:match ("^TAMO vocal .*%.wav$") then found[#found + 1] = folder .. "/" .. name end
	end
	listing:close ()
	check (#found == 1, what .. ": " .. #found .. " takes in the temp folder instead of one")
	return found[1]
end

-- Arms the newest TAMO (unless a take is armed already), plays the track through, and checks its
-- output and the take. A mono track's take may hold its channel more than once.
local function recordOn (what, track, sources, peaks, armedBefore)
	if not armedBefore then
		check (askTamo ("arm") == 0, what .. ": TAMO could not be armed")
	end
	-- The recorder's tick arms the take anew when the track's channels changed since.
	ARDOUR.LuaAPI.usleep (300000)
	waitForRecorder (1, what)
	playThrough (track)
	checkOutput (what, track, peaks)

	-- Finished by the tick once the transport stopped; its upload is refused.
	waitForRecorder (5, what)
	local path = takeFile (what)
	local take = readWav (path)
	os.remove (path)

	local expected = sources
	if #sources == 1 then
		expected = {}
		for c = 1, #take do expected[c] = sources[1] end
	end
	checkTake (what, take, expected)
end

-- A new track, taken by its name: the list new_audio_track returns holds the only reference
-- its front () hands out, which goes with the list.
local function addTrack (name, channels)
	local created = Session:new_audio_track (channels, 2, nil, 1, name,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	check (created:size () == 1, "no track " .. name .. " was created")
	local track = Session:route_by_name (name):to_track ()
	check (not track:isnil (), "no track " .. name .. " was created")
	return track
end

-- The region a track's playlist holds at a time (in samples).
local function regionAt (track, sample)
	local region = track:playlist ():top_region_at (Temporal.timepos_t (sample))
	check (not region:isnil (), track:name () .. " holds no region at " .. sample)
	return region
end

local function newTrack (name, channels, strict, region)
	local track = addTrack (name, channels)
	track:set_strict_io (strict)
	track:input ():disconnect_all (nil)   -- it plays the region alone
	local copy = ARDOUR.RegionFactory.clone_region (region, false, false)
	copy:to_audioregion ():set_fade_in_active (false)
	copy:to_audioregion ():set_fade_out_active (false)
	track:playlist ():add_region (copy, Temporal.timepos_t (regionStart), 1, false)
	return track
end

local function addTamo (track, what)
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, "TAMO", ARDOUR.PluginType.VST3, "")
	check (not plugin:isnil (), "TAMO is not among the scanned VST3 plug-ins")
	check (track:add_processor_by_index (plugin, 0, nil, true) == 0, what .. ": TAMO could not be added")
	return track:nth_plugin (0)
end

local function removeTamo (track, what)
	check (track:remove_processor (track:nth_plugin (0), nil, true) == 0, what .. ": TAMO could not be removed")
end

-- Records noise from the backend's inputs onto a mono and a stereo track: the regions the
-- tracks under test play, and their samples as the files hold them. Nil when Ardour split the
-- capture into more than one region (now and then under load); the tracks are then set aside.
local function recordSourcesOnce (attempt)
	local suffix = attempt > 1 and tostring (attempt) or ""
	local mono = addTrack ("SourceMono" .. suffix, 1)
	local stereo = addTrack ("SourceStereo" .. suffix, 2)

	local function waitFor (condition, what)
		for _ = 1, 300 do
			if condition () then return end
			ARDOUR.LuaAPI.usleep (10000)
		end
		error (what, 2)
	end

	for _, t in ipairs ({ mono, stereo }) do
		t:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	end
	waitFor (function () return mono:rec_enable_control ():get_value () == 1 and stereo:rec_enable_control ():get_value () == 1 end,
		"the source tracks were not armed")
	Session:maybe_enable_record (false)
	waitFor (function () return Session:record_status () == ARDOUR.Session.RecordState.Enabled end, "the session was not armed")
	roll (0)
	waitFor (function () return Session:actively_recording () end, "the session does not record")
	ARDOUR.LuaAPI.usleep (300000)
	stop ()
	Session:disable_record (false, false)
	for _, t in ipairs ({ mono, stereo }) do
		waitFor (function () return t:playlist ():region_list ():size () > 0 end, t:name () .. " recorded nothing")
	end

	local split = nil
	for _, t in ipairs ({ mono, stereo }) do
		t:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
		local count = t:playlist ():region_list ():size ()
		if count ~= 1 then split = t:name () .. " recorded " .. count .. " regions" end
	end
	if split ~= nil then
		print ("recording the sources once more: " .. split)
		for _, t in ipairs ({ mono, stereo }) do t:set_active (false, nil) end
		return nil
	end

	local sources = {}
	for _, t in ipairs ({ mono, stereo }) do
		-- Recording begins where the transport was when it engaged.
		local regions = t:playlist ():region_list ()
		local position
		for r in regions:iter () do position = r:position ():samples () end
		local region = regionAt (t, position + 100)
		regions = nil
		local channels = {}
		for c = 0, region:to_audioregion ():n_channels () - 1 do
			channels[#channels + 1] = readWav (region:source (c):to_filesource ():path ())[1]
		end
		sources[#sources + 1] = { region = region, channels = channels }
		t:set_active (false, nil)
	end

	local left, right = sources[2].channels[1], sources[2].channels[2]
	check (#sources[1].channels == 1 and right ~= nil, "the sources have the wrong channels")
	check (firstSound (left) ~= nil and firstSound (right) ~= nil and firstSound (sources[1].channels[1]) ~= nil,
		"the recorded noise is silent")
	local differ = false
	for i = 1, math.min (#left, #right) do differ = differ or left[i] ~= right[i] end
	check (differ, "the stereo noise has the same left and right channel")
	return sources[1], sources[2]
end

local function recordSources ()
	for attempt = 1, 3 do
		locateToStart ()
		local mono, stereo = recordSourcesOnce (attempt)
		if mono ~= nil then return mono, stereo end
	end
	error ("Ardour split the sources' capture into several regions three times")
end

local function peaksOf (channels)
	local peaks = {}
	for c, samples in ipairs (channels) do peaks[c] = peakDb (samples) end
	return peaks
end

local function layoutsSession ()
	check (create_session (folder, sessionName, 48000), "no session was created")
	local mono, stereo = recordSources ()
	local monoPeak = peakDb (mono.channels[1])
	local stereoPeaks = peaksOf (stereo.channels)

	-- A strict mono track, as every track added in Ardour's window is, and the one the session
	-- keeps with TAMO on it: then with TAMO deactivated and activated again, and bypassed. The
	-- TAMOs added later are armed in turn, as the newest, and removed after.
	local strict = newTrack ("MonoStrict", 1, true, mono.region)
	local tamo = addTamo (strict, "MonoStrict")
	recordOn ("strict mono track", strict, mono.channels, { monoPeak })

	tamo:deactivate ()
	check (not tamo:active (), "TAMO was not deactivated")
	tamo:activate ()
	check (tamo:active (), "TAMO was not activated again")
	recordOn ("TAMO deactivated and activated again", strict, mono.channels, { monoPeak })

	tamo:to_insert ():enable (false)
	playThrough (strict)
	checkOutput ("TAMO bypassed", strict, { monoPeak })

	-- Ardour hands TAMO the bypass's end with the next block it processes; the state saved
	-- below is TAMO's as of then.
	tamo:to_insert ():enable (true)
	playThrough (strict)
	checkOutput ("TAMO bypassed and back", strict, { monoPeak })

	-- Every other layout Ardour offers. Without strict I/O Ardour runs TAMO with two outputs on a
	-- mono track, both carrying the track's channel.
	for _, case in ipairs ({
		{ name = "Mono", channels = 1, strict = false, source = mono, peaks = { monoPeak, monoPeak } },
		{ name = "StereoStrict", channels = 2, strict = true, source = stereo, peaks = stereoPeaks },
		{ name = "Stereo", channels = 2, strict = false, source = stereo, peaks = stereoPeaks },
	}) do
		local track = newTrack (case.name, case.channels, case.strict, case.source.region)
		addTamo (track, case.name)
		recordOn (case.name, track, case.source.channels, case.peaks)
		removeTamo (track, case.name)
		track:set_active (false, nil)
	end

	-- A strict mono track made stereo while a take is armed, then mono again: the take is
	-- armed anew with the track's channels each time.
	do
		local track = newTrack ("Switched", 1, true, mono.region)
		addTamo (track, "Switched")
		check (askTamo ("arm") == 0, "Switched: TAMO could not be armed")
		check (track:input ():add_port ("", nil, ARDOUR.DataType ("audio")) == 0, "the track could not be made stereo")
		local playlist = track:playlist ()
		playlist:remove_region (regionAt (track, regionStart + 100))
		local copy = ARDOUR.RegionFactory.clone_region (stereo.region, false, false)
		copy:to_audioregion ():set_fade_in_active (false)
		copy:to_audioregion ():set_fade_out_active (false)
		playlist:add_region (copy, Temporal.timepos_t (regionStart), 1, false)
		recordOn ("mono track made stereo while armed", track, stereo.channels, stereoPeaks, true)

		check (askTamo ("arm") == 0, "Switched: TAMO could not be armed")
		check (track:input ():remove_port (track:input ():audio (1), nil) == 0, "the track could not be made mono")
		-- A mono track plays the region's first channel.
		recordOn ("stereo track made mono while armed", track, { stereo.channels[1] }, { stereoPeaks[1] }, true)
		removeTamo (track, "Switched")
		track:set_active (false, nil)
	end

	-- TAMO added to a strict mono track while the transport rolls.
	do
		local track = newTrack ("AddedRolling", 1, true, mono.region)
		locateToStart ()
		roll (200000)
		addTamo (track, "AddedRolling")
		ARDOUR.LuaAPI.usleep (300000)
		stop ()
		recordOn ("TAMO added while rolling", track, mono.channels, { monoPeak })
		removeTamo (track, "AddedRolling")
		track:set_active (false, nil)
	end

	check (Session:save_state ("", false, false, false, false, false) == 0, "the session could not be saved")
end

local function layoutsReopened ()
	check (load_session (folder, sessionName), "the session could not be opened again")
	local route = Session:route_by_name ("MonoStrict")
	check (not route:isnil (), "the strict mono track is gone")
	local track = route:to_track ()
	check (track:nth_plugin (0):name () == "TAMO", "TAMO is not on the strict mono track")
	local region = regionAt (track, regionStart + 100)
	local mono = readWav (region:source (0):to_filesource ():path ())[1]
	recordOn ("strict mono track in the reopened session", track, { mono }, { peakDb (mono) })
end

---------------------------------------------------------------------------------------
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")

local defaults = { { "song", "" }, { "track", "" }, { "takeStart", 0.0 }, { "wav", true } }
local chosen = { { "song", "song-smoke-1" }, { "track", "take-7" }, { "takeStart", 12.75 }, { "wav", false } }

-- Every Lua reference to an object of the session (a track, a route, a processor)
-- is made inside the functions below, and their garbage is collected before the
-- session is closed. A reference that outlives close_session keeps its object alive
-- past the Session itself: when Lua lets go of it at exit, Ardour 7 destroys the
-- track against the freed Session (IO::~IO reaches the port manager through
-- Session::engine ()) and crashes whenever that memory has been reused meanwhile,
-- which happens now and then on a loaded machine. Closed this way, the track and
-- TAMO go down inside Ardour's own session teardown, as they do in the DAW.
local function closeSession ()
	collectgarbage ()
	collectgarbage ()
	close_session ()
end

local function createSession ()
	check (create_session (folder, sessionName, 48000), "no session was created")

	local tracks = Session:new_audio_track (2, 2, nil, 1, "Vocal",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	check (tracks:size () == 1, "no stereo track was created")

	local plugin = ARDOUR.LuaAPI.new_plugin (Session, "TAMO", ARDOUR.PluginType.VST3, "")
	check (not plugin:isnil (), "TAMO is not among the scanned VST3 plug-ins")
	check (tracks:front ():add_processor_by_index (plugin, 0, nil, true) == 0, "TAMO could not be added to the track")
	tamoOnTrack ()

	rollAndStop ()
	check (Session:save_state ("", false, false, false, false, false) == 0, "the session could not be saved")
end

local function reopenSession ()
	check (load_session (folder, sessionName), "the session could not be opened again")
	tamoOnTrack ()
	rollAndStop ()
	check (Session:save_state ("", false, false, false, false, false) == 0, "the session could not be saved")
end

if phase == "create" then
	createSession ()
	closeSession ()

	local state = parseContainer (base64Decode (findTamo (readFile (sessionFile))))
	check (state.classId == processorClassId, "the state is for class " .. state.classId)
	checkSelection (componentChunk (state).data, defaults)

elseif phase == "reopen" then
	-- Write a selection into the saved session as the plug-in's bare tree, without
	-- JUCE's private block: a block in the state saved next proves that the plug-in
	-- itself wrote it, not that Ardour kept the text it read.
	local xml = readFile (sessionFile)
	local oldChunk = findTamo (xml)
	local state = parseContainer (base64Decode (oldChunk))
	componentChunk (state).data = encodeTree ("TAMO", chosen)
	local newChunk = base64Encode (buildContainer (state))
	local at, stop = xml:find (oldChunk, 1, true)
	writeFile (sessionFile, xml:sub (1, at - 1) .. newChunk .. xml:sub (stop + 1))

	reopenSession ()
	closeSession ()

	local saved = parseContainer (base64Decode (findTamo (readFile (sessionFile))))
	checkSelection (componentChunk (saved).data, chosen)

elseif phase == "layouts" then
	-- The backend's inputs play noise, which two tracks record.
	backend:set_device_name ("Uniform White Noise")
	layoutsSession ()
	closeSession ()

elseif phase == "layouts-reopen" then
	layoutsReopened ()
	closeSession ()

else
	error ("usage: ardour7-lua ardour-smoke.lua create|reopen|layouts|layouts-reopen <session folder>")
end

print ("TAMO in Ardour: " .. phase .. " passed")
