/* Map page behaviour shared by the language pages. The window calls three
   global functions:
     Remove()                                clear the car and its route
     CarSetCenter(flag)                      1: the map follows the car; 0: the map stays still
     CarMove(id, latitude, longitude, heading)  place the car, pointing along
                                             the heading (degrees clockwise from north)
   Every call is appended to window.callLog, so the calls can be read back.
   The texts come from window.PAGE_TEXT, set by the language page. */
(function () {
  'use strict';
  var T = window.PAGE_TEXT;
  var FIRST_ZOOM = 15;

  window.callLog = [];
  var follow = true;
  var cars = {};  // id -> { marker, route, heading }
  var tilesLoaded = 0;
  var tileErrors = 0;

  var map = L.map('map', { zoomControl: true, attributionControl: true, worldCopyJump: true })
    .setView([0, 0], 2);
  L.control.scale({ metric: true, imperial: T.imperial }).addTo(map);
  L.tileLayer('https://tile.openstreetmap.org/{z}/{x}/{y}.png', {
    maxZoom: 19,
    attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> ' + T.contributors
  }).on('tileload', function () { tilesLoaded++; showState(); })
    .on('tileerror', function () { tileErrors++; showState(); })
    .addTo(map);

  var panel = L.control({ position: 'topright' });
  var panelDiv;
  panel.onAdd = function () {
    panelDiv = L.DomUtil.create('div', 'geomap-panel');
    return panelDiv;
  };
  panel.addTo(map);

  function textNode(parent, text, cls) {
    var div = document.createElement('div');
    if (cls) div.className = cls;
    div.textContent = text;
    parent.appendChild(div);
  }

  function showState() {
    panelDiv.textContent = '';
    textNode(panelDiv, follow ? T.follow : T.still);
    var car = cars.car;
    if (car) {
      var p = car.marker.getLatLng();
      textNode(panelDiv, T.position + ': ' + p.lat.toFixed(6) + ', ' + p.lng.toFixed(6));
      textNode(panelDiv, T.heading + ': ' + car.heading.toFixed(1) + '\u00b0');
    } else {
      textNode(panelDiv, T.noCar);
    }
    if (tileErrors > 0 && tilesLoaded === 0) textNode(panelDiv, T.offline, 'offline');
  }

  function carIcon(heading) {
    var svg =
      '<svg xmlns="http://www.w3.org/2000/svg" width="34" height="34" viewBox="0 0 34 34"' +
      ' style="transform: rotate(' + heading + 'deg)">' +
      '<circle cx="17" cy="17" r="15" fill="#ffffff" fill-opacity="0.85" stroke="#1c4e9a" stroke-width="2"/>' +
      '<path d="M17 4 L26 27 L17 22 L8 27 Z" fill="#d62828" stroke="#7a0f0f" stroke-width="1.2"/>' +
      '</svg>';
    return L.divIcon({ className: 'geomap-car', html: svg, iconSize: [34, 34], iconAnchor: [17, 17] });
  }

  function isCoordinate(v) {
    return typeof v === 'number' && isFinite(v);
  }

  window.Remove = function () {
    window.callLog.push({ fn: 'Remove', args: [] });
    Object.keys(cars).forEach(function (id) {
      map.removeLayer(cars[id].marker);
      map.removeLayer(cars[id].route);
    });
    cars = {};
    showState();
  };

  window.CarSetCenter = function (flag) {
    window.callLog.push({ fn: 'CarSetCenter', args: [flag] });
    follow = Number(flag) === 1;
    var car = cars.car;
    if (follow && car) map.panTo(car.marker.getLatLng());
    showState();
  };

  window.CarMove = function (id, latitude, longitude, heading) {
    window.callLog.push({ fn: 'CarMove', args: [id, latitude, longitude, heading] });
    if (!isCoordinate(latitude) || !isCoordinate(longitude)) return;
    if (!isCoordinate(heading)) heading = 0;
    var key = String(id);
    var at = L.latLng(latitude, longitude);
    var car = cars[key];
    if (!car) {
      car = cars[key] = {
        marker: L.marker(at, { icon: carIcon(heading), keyboard: false, zIndexOffset: 1000 }),
        route: L.polyline([], { color: '#1c4e9a', weight: 4, opacity: 0.8 }),
        heading: heading
      };
      car.route.addTo(map);
      car.marker.addTo(map);
      map.setView(at, Math.max(map.getZoom(), FIRST_ZOOM));  // the first position is always shown
    } else {
      car.marker.setLatLng(at);
      car.marker.setIcon(carIcon(heading));
      car.heading = heading;
      if (follow) map.panTo(at);
    }
    car.route.addLatLng(at);
    showState();
  };

  document.title = T.title;
  showState();
})();
