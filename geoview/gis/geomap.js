/* Map page behaviour shared by the language pages. The window calls these
   global functions:
     Remove()                                clear the car and the trail behind it
     CarSetCenter(flag)                      1: the map follows the car; 0: the map stays still
     CarMove(id, latitude, longitude, heading)  place the car, pointing along
                                             the heading (degrees clockwise from north)
     RouteAdd(id, part, parts, [[lat, lon, second], ...])
                                             a part of the day's route; part 0
                                             of a new id replaces the old route;
                                             no point at all: the recording has no position
     RouteClear()                            no recording is open: no route
     CarClock(time, speed)                   the clock ("HH:MM:SS") and speed (km/h)
                                             shown beside the car
   A click on the route calls RouteClicked(lat, lon), which tells the window
   with the console line "geoview:click <lat> <lon>"; without a route it does
   nothing. Every call is appended to window.callLog, so the calls can be read back.
   The texts come from window.PAGE_TEXT, set by the language page. */
(function () {
  'use strict';
  var T = window.PAGE_TEXT;
  var FIRST_ZOOM = 15;

  window.callLog = [];
  var follow = true;
  var cars = {};  // id -> { marker, route, heading }
  var route = null;  // { id, parts, got, points, line, hit }
  var clock = null;  // { time, speed } of the car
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
      if (clock) textNode(panelDiv, T.clock + ': ' + clockText());
    } else {
      textNode(panelDiv, T.noCar);
    }
    if (route && (route.got === route.parts || route.points.length))
      textNode(panelDiv, route.points.length ? T.route + ': ' + route.points.length + ' ' + T.points : T.noPosition,
               route.points.length ? '' : 'noposition');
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

  function speedText(kmh) {
    if (T.imperial) return Math.trunc(kmh * 0.62111801242236021076) + ' mph';
    return kmh + ' km/h';
  }

  function clockText() {
    return clock.time + ' \u00b7 ' + speedText(clock.speed);
  }

  function showClock() {
    var car = cars.car;
    if (!car || !clock) return;
    if (car.marker.getTooltip()) car.marker.setTooltipContent(clockText());
    else car.marker.bindTooltip(clockText(), { permanent: true, direction: 'right', offset: [18, 0],
                                               className: 'geomap-clock' }).openTooltip();
  }

  function dropRoute() {
    if (!route) return;
    if (route.line) map.removeLayer(route.line);
    if (route.hit) map.removeLayer(route.hit);
    route = null;
  }

  window.RouteClear = function () {
    window.callLog.push({ fn: 'RouteClear', args: [] });
    dropRoute();
    showState();
  };

  window.RouteAdd = function (id, part, parts, points) {
    window.callLog.push({ fn: 'RouteAdd', args: [id, part, parts, points.length] });
    if (part === 0 || !route || route.id !== id) {
      dropRoute();
      route = { id: id, parts: parts, got: 0, points: [], line: null, hit: null };
    }
    points.forEach(function (p) {
      if (isCoordinate(p[0]) && isCoordinate(p[1])) route.points.push(p);
    });
    route.got++;
    // Drawn as the parts come, so a part lost on the way leaves the rest
    // of the day on the map; the view fits the route at its last part.
    if (route.points.length) {
      var at = route.points.map(function (p) { return [p[0], p[1]]; });
      if (!route.line) {
        route.line = L.polyline(at, { color: '#2a9d8f', weight: 3, opacity: 0.9, interactive: false }).addTo(map);
        // A wide invisible line over it takes the clicks.
        route.hit = L.polyline(at, { color: '#000000', weight: 16, opacity: 0 }).addTo(map);
        route.hit.on('click', function (e) { window.RouteClicked(e.latlng.lat, e.latlng.lng); });
      } else {
        route.line.setLatLngs(at);
        route.hit.setLatLngs(at);
      }
      if (part === route.parts - 1)
        map.fitBounds(route.line.getBounds(), { padding: [30, 30], maxZoom: FIRST_ZOOM, animate: false });
    }
    showState();
  };

  window.RouteClicked = function (latitude, longitude) {
    window.callLog.push({ fn: 'RouteClicked', args: [latitude, longitude] });
    if (!route || !route.points.length || !isCoordinate(latitude) || !isCoordinate(longitude)) return false;
    console.info('geoview:click ' + latitude + ' ' + longitude);
    return true;
  };

  // Where point `index` of the route lies in the window, [x, y] in CSS
  // pixels, or null: what a test clicks on.
  window.RoutePixel = function (index) {
    if (!route || !route.points[index]) return null;
    var p = map.latLngToContainerPoint([route.points[index][0], route.points[index][1]]);
    var box = document.getElementById('map').getBoundingClientRect();
    return [p.x + box.left, p.y + box.top];
  };

  window.CarClock = function (time, speed) {
    window.callLog.push({ fn: 'CarClock', args: [time, speed] });
    clock = { time: String(time), speed: Number(speed) || 0 };
    showClock();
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
      // The first position is always shown; over the day's route the zoom
      // that shows the whole route stays.
      if (route && route.line) {
        if (!map.getBounds().contains(at)) map.panTo(at);
      } else {
        map.setView(at, Math.max(map.getZoom(), FIRST_ZOOM));
      }
      showClock();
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
