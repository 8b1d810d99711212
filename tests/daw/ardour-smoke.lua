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
AudioEngine:set_backend ("None (Dummy)", "", "")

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

else
	error ("usage: ardour7-lua ardour-smoke.lua create|reopen <session folder>")
end

print ("TAMO in Ardour: " .. phase .. " passed")
