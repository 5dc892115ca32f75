-- Makes a reference page (docs/*.md) into the body of a manual page: its title heading
-- becomes DESCRIPTION, its list of contents is left out, the other headings move up one
-- level (## to a section in capitals, ### to a subsection), every table becomes a list of
-- its rows (a terminal's 80 columns hold no four-column table of sentences), and links
-- within the documents keep only their text, since a manual page cannot follow them.

local function starts_with_anchor(blocks)
  local first = blocks and blocks[1]
  local inline = first and first.content and first.content[1]
  return inline ~= nil and inline.t == 'Link' and inline.target:sub(1, 1) == '#'
end

local function is_contents(block)
  return block.t == 'BulletList' and starts_with_anchor(block.content[1])
end

local function inlines_of(blocks)
  local out = pandoc.List()
  for _, block in ipairs(blocks) do
    if block.content then
      if #out > 0 then out:insert(pandoc.Space()) end
      out:extend(block.content)
    end
  end
  return out
end

-- A row becomes a term (its first cell) and a paragraph per other cell that holds
-- something, led by that column's heading.
local function table_as_list(tbl)
  local simple = pandoc.utils.to_simple_table(tbl)
  local items = pandoc.List()
  for _, row in ipairs(simple.rows) do
    local definition = pandoc.List()
    for column = 2, #row do
      local text = inlines_of(row[column])
      if #text > 0 then
        local heading = pandoc.utils.stringify(simple.headers[column] or {})
        local lead = pandoc.List({pandoc.Emph({pandoc.Str(heading .. ':')}), pandoc.Space()})
        definition:insert(pandoc.Para(lead .. text))
      end
    end
    items:insert({inlines_of(row[1]), {definition}})
  end
  return pandoc.DefinitionList(items)
end

local function restructure(doc)
  local blocks = pandoc.List()
  local titled, listed = false, false
  for _, block in ipairs(doc.blocks) do
    if not titled and block.t == 'Header' and block.level == 1 then
      titled = true
      blocks:insert(pandoc.Header(1, {pandoc.Str('DESCRIPTION')}))
    elseif titled and not listed and is_contents(block) then
      listed = true
    elseif block.t == 'Header' then
      block.level = math.max(1, block.level - 1)
      if block.level == 1 then
        block.content = {pandoc.Str(pandoc.text.upper(pandoc.utils.stringify(block.content)))}
      end
      blocks:insert(block)
    elseif block.t == 'Table' then
      blocks:insert(table_as_list(block))
    else
      blocks:insert(block)
    end
  end
  return pandoc.Pandoc(blocks, doc.meta)
end

local function unlink(link)
  local target = link.target
  if target:sub(1, 1) == '#' or target:match('%.md$') or target:match('%.md#') then
    return link.content
  end
end

return {{Pandoc = restructure}, {Link = unlink}}
