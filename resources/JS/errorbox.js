window.onload = function () {
  var tolvane = external;
  var level = tolvane.show(482, 362);
  if (typeof level === 'number' && level > 0) {
    document.body.style.transform = 'scale(' + level + ', ' + level + ')';
    document.body.style.msTransform = 'scale(' + level + ', ' + level + ')';
  }
  document.getElementById('ok').onclick = function () {
    tolvane.close();
  };
  // The message is the program's own HTML; without one the page keeps its built-in text.
  var message = tolvane.getErrorMessage();
  if (typeof message === 'string' && message !== '') {
    document.getElementById('message').innerHTML = message;
  }
  var link = document.getElementById('link');
  if (link) {
    link.onclick = function () {
      tolvane.openContactUsUrl();
    };
  }
};
