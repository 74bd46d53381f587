// Whether an element's Chinese characters are drawn as real glyphs: each one
// is rendered on a canvas in the element's own font and compared with the
// rendering of a code point that no font has (the empty box), and with the
// others. Used by the browser tests and by the window journey; the file is one
// function expression, (element) => {chars, boxes, distinct}.
(node) => {
  const style = getComputedStyle(node);
  const canvas = document.createElement('canvas');
  canvas.width = 96;
  canvas.height = 96;
  const g = canvas.getContext('2d');
  const draw = (ch) => {
    g.clearRect(0, 0, 96, 96);
    g.font = '64px ' + style.fontFamily;
    g.fillStyle = '#000';
    g.fillText(ch, 8, 72);
    return Array.from(g.getImageData(0, 0, 96, 96).data).join(',');
  };
  const box = draw('\u{10FFFD}');
  const chars = [...new Set([...node.textContent].filter((c) => /\p{Script=Han}/u.test(c)))];
  const drawn = chars.map(draw);
  return { chars: chars.length, boxes: drawn.filter((d) => d === box).length, distinct: new Set(drawn).size };
}
